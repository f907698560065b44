/*
 * Checks two layers of proxy lookup: the pure translation of one GIO address, and the full lookup
 * against changing desktop settings. The second writes GSettings keys, runs the default main
 * context so that change reports are handled, then calls proxy_for and compares the text. That
 * order matters, since a lookup made before the reports have run could still see the earlier
 * settings.
 */
#include "base/http/proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using base::http::detail::curl_proxy_from_gio;
using base::http::detail::proxy_for;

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

// GIO's desktop resolver over the desktop's proxy settings (kept in memory
// for the test): each answer follows the settings as they are at the time.
class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings_set_string(proxy_, "mode", "manual");
    g_settings_set_string(https_, "host", "10.0.0.8");
    g_settings_set_int(https_, "port", 3128);
    deliver();
  }
  void TearDown() override {
    g_settings_reset(proxy_, "mode");
    g_settings_reset(proxy_, "ignore-hosts");
    deliver();
    g_object_unref(https_);
    g_object_unref(proxy_);
  }
  // What the program's main loop does between requests: runs the reports.
  static void deliver() {
    // FALSE keeps the call from blocking, and it returns false once nothing was dispatched, so the
    // loop ends when the queue is drained.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // A failed lookup comes back as "error: ..." text, which equals no expected value and shows its
  // cause in the test output.
  static std::string proxy(const std::string& url) {
    auto answer = proxy_for(url, base::http::Clock::now() + std::chrono::seconds(5));
    return answer ? *answer : "error: " + answer.error().message;
  }

  // Both pointers are owned references, which TearDown releases. g_settings_new aborts the process
  // when the schema is not installed.
  GSettings* proxy_ = g_settings_new("org.gnome.system.proxy");
  GSettings* https_ = g_settings_get_child(proxy_, "https");
};

TEST_F(DesktopProxy, AnswersFollowTheSettingsAsTheyChange) {
  EXPECT_EQ(proxy("https://pos.example/api/v1/me"), "http://10.0.0.8:3128");
  EXPECT_EQ(proxy("https://pos.example/api/v1/pos/checkout"), "http://10.0.0.8:3128");
  struct Step {
    std::string name;
    void (*change)(GSettings* proxy, GSettings* https);
    std::string pos;     // https://pos.example/...
    std::string direct;  // https://direct.example/...
  };
  // The steps build on each other and must stay in order. Port 8080 from the first and the
  // left-out host from the second still hold in the last, which is why direct.example gets ""
  // there although the mode is manual again.
  const std::vector<Step> steps{
      {"another port", [](GSettings*, GSettings* https) { g_settings_set_int(https, "port", 8080); },
       "http://10.0.0.8:8080", "http://10.0.0.8:8080"},
      {"a host left out",
       [](GSettings* proxy, GSettings*) {
         const char* hosts[] = {"direct.example", nullptr};
         g_settings_set_strv(proxy, "ignore-hosts", hosts);
       },
       "http://10.0.0.8:8080", ""},
      {"no proxy", [](GSettings* proxy, GSettings*) { g_settings_set_string(proxy, "mode", "none"); }, "", ""},
      {"the proxy again", [](GSettings* proxy, GSettings*) { g_settings_set_string(proxy, "mode", "manual"); },
       "http://10.0.0.8:8080", ""},
  };
  for (const Step& step : steps) {
    step.change(proxy_, https_);
    deliver();
    EXPECT_EQ(proxy("https://pos.example/api/v1/sales/1/receipt"), step.pos) << step.name;
    EXPECT_EQ(proxy("https://direct.example/x"), step.direct) << step.name;
  }
}

}  // namespace
