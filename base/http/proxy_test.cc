#include "base/http/proxy.h"

#include <gtest/gtest.h>

namespace {

using base::http::detail::curl_proxy_from_gio;

TEST(CurlProxyFromGio, TranslatesWhatLibcurlCanUse) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"direct://", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://user:pw@proxy.example:3128", "http://user:pw@proxy.example:3128"},
      {"https://proxy.example:443", "https://proxy.example:443"},
      // GIO's SOCKS proxies get the host name, not an address: socks5h.
      {"socks://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks5://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks4a://proxy.example:1080", "socks4a://proxy.example:1080"},
      {"socks4://proxy.example:1080", "socks4://proxy.example:1080"},
      {"ftp://proxy.example:21", std::nullopt},
      {"http://", std::nullopt},
      {"proxy.example:3128", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [gio, curl] : cases) {
    EXPECT_EQ(curl_proxy_from_gio(gio), curl) << gio;
  }
}

}  // namespace
