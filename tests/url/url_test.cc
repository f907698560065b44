// The parser's behaviours that the rest of the program leans on, beyond the
// web-platform-tests suite: the accessors, absent against empty parts,
// errors, hosts, input repair and concurrent use.

#include "base/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base::url {
namespace {

Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto url = parse(input, base);
  if (!url) {
    ADD_FAILURE() << "cannot parse " << input << ": " << describe(url.error());
    return std::move(parse("invalid:").value());
  }
  return std::move(url).value();
}

struct Components {
  std::string_view input;
  std::string_view href;
  std::string_view protocol, username, password, host, hostname, port, pathname, search, hash;
};

TEST(Url, ComponentsOfBusinessAddresses) {
  const Components rows[] = {
      {"HTTPS://Shop.Example.COM:443/dashboard/orders?status=open#top",
       "https://shop.example.com/dashboard/orders?status=open#top", "https:", "", "",
       "shop.example.com", "shop.example.com", "", "/dashboard/orders", "?status=open", "#top"},
      {"https://user:pa%20ss@shop.example:8443/x", "https://user:pa%20ss@shop.example:8443/x",
       "https:", "user", "pa%20ss", "shop.example:8443", "shop.example", "8443", "/x", "", ""},
      {"https://shop.example/a b/\"q\"/<t>/`c`/{d}",
       "https://shop.example/a%20b/%22q%22/%3Ct%3E/%60c%60/%7Bd%7D", "https:", "", "",
       "shop.example", "shop.example", "", "/a%20b/%22q%22/%3Ct%3E/%60c%60/%7Bd%7D", "", ""},
      {"https://shop.example/dashboard/%2e%2E/./x/.%2e/y", "https://shop.example/y", "https:", "",
       "", "shop.example", "shop.example", "", "/y", "", ""},
      {"https://متجر.example/لوحة", "https://xn--pgbep1f.example/%D9%84%D9%88%D8%AD%D8%A9",
       "https:", "", "", "xn--pgbep1f.example", "xn--pgbep1f.example", "",
       "/%D9%84%D9%88%D8%AD%D8%A9", "", ""},
      {"tavrenhold://Open/Dashboard?x=1", "tavrenhold://Open/Dashboard?x=1", "tavrenhold:", "", "",
       "Open", "Open", "", "/Dashboard", "?x=1", ""},
      {"mailto:Sales@Example.com", "mailto:Sales@Example.com", "mailto:", "", "", "", "", "",
       "Sales@Example.com", "", ""},
      {"http://[::FFFF:192.168.0.1]:80/", "http://[::ffff:c0a8:1]/", "http:", "", "",
       "[::ffff:c0a8:1]", "[::ffff:c0a8:1]", "", "/", "", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", "http:", "", "", "127.0.0.1", "127.0.0.1", "", "/",
       "", ""},
      {"http://💩:x@a@h:80/", "http://%F0%9F%92%A9:x%40a@h/", "http:", "%F0%9F%92%A9", "x%40a", "h",
       "h", "", "/", "", ""},
      {"file:///C|/Users/x.txt", "file:///C:/Users/x.txt", "file:", "", "", "", "", "",
       "/C:/Users/x.txt", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const Url url = must_parse(row.input);
    EXPECT_EQ(url.href(), row.href);
    EXPECT_EQ(url.protocol(), row.protocol);
    EXPECT_EQ(url.username(), row.username);
    EXPECT_EQ(url.password(), row.password);
    EXPECT_EQ(url.host(), row.host);
    EXPECT_EQ(url.hostname(), row.hostname);
    EXPECT_EQ(url.port(), row.port);
    EXPECT_EQ(url.pathname(), row.pathname);
    EXPECT_EQ(url.search(), row.search);
    EXPECT_EQ(url.hash(), row.hash);
  }
}

TEST(Url, AbsentQueryAndFragmentDifferFromEmptyOnes) {
  struct Row {
    std::string_view input;
    std::optional<std::string_view> query, fragment;
  };
  const Row rows[] = {
      {"https://a.example/", std::nullopt, std::nullopt},
      {"https://a.example/?", "", std::nullopt},
      {"https://a.example/#", std::nullopt, ""},
      {"https://a.example/?#", "", ""},
      {"https://a.example/?q=1#f", "q=1", "f"},
      {"https://a.example/#f?not-a-query", std::nullopt, "f?not-a-query"},
      {"sc:opaque?", "", std::nullopt},
      {"sc:opaque#", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const Url url = must_parse(row.input);
    EXPECT_EQ(url.query(), row.query);
    EXPECT_EQ(url.fragment(), row.fragment);
    // The URL API's getters cannot tell them apart.
    EXPECT_EQ(url.search().empty(), !row.query || row.query->empty());
    EXPECT_EQ(url.hash().empty(), !row.fragment || row.fragment->empty());
  }
}

TEST(Url, PortsSchemesAndHostKinds) {
  struct Row {
    std::string_view input;
    std::optional<std::uint16_t> port, port_or_default;
    HostKind kind;
    bool special, opaque_path, credentials;
  };
  const Row rows[] = {
      {"https://a.example/", std::nullopt, 443, HostKind::kDomain, true, false, false},
      {"https://a.example:443/", std::nullopt, 443, HostKind::kDomain, true, false, false},
      {"https://a.example:8443/", 8443, 8443, HostKind::kDomain, true, false, false},
      {"http://a.example:0080/", std::nullopt, 80, HostKind::kDomain, true, false, false},
      {"http://a.example:443/", 443, 443, HostKind::kDomain, true, false, false},
      {"ws://u@10.0.0.1:81/", 81, 81, HostKind::kIPv4, true, false, true},
      {"wss://[::1]/", std::nullopt, 443, HostKind::kIPv6, true, false, false},
      {"ftp://:p@f.example/", std::nullopt, 21, HostKind::kDomain, true, false, true},
      {"file:///tmp/x", std::nullopt, std::nullopt, HostKind::kEmpty, true, false, false},
      {"file://server/share", std::nullopt, std::nullopt, HostKind::kDomain, true, false, false},
      {"sc://Host:99/", 99, 99, HostKind::kOpaque, false, false, false},
      {"sc:///x", std::nullopt, std::nullopt, HostKind::kEmpty, false, false, false},
      {"sc:/x", std::nullopt, std::nullopt, HostKind::kNone, false, false, false},
      {"about:blank", std::nullopt, std::nullopt, HostKind::kNone, false, true, false},
      {"javascript:alert(1)", std::nullopt, std::nullopt, HostKind::kNone, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const Url url = must_parse(row.input);
    EXPECT_EQ(url.port_number(), row.port);
    EXPECT_EQ(url.port_or_default(), row.port_or_default);
    EXPECT_EQ(url.host_kind(), row.kind);
    EXPECT_EQ(url.has_host(), row.kind != HostKind::kNone);
    EXPECT_EQ(url.is_special(), row.special);
    EXPECT_EQ(url.has_opaque_path(), row.opaque_path);
    EXPECT_EQ(url.has_credentials(), row.credentials);
  }
}

TEST(Url, FailuresSayWhatWasWrong) {
  struct Row {
    std::string_view input;
    ParseError error;
  };
  const Row rows[] = {
      {"", ParseError::kMissingScheme},
      {"/dashboard", ParseError::kMissingScheme},
      {"shop.example/dashboard", ParseError::kMissingScheme},
      {"https://", ParseError::kHostMissing},
      {"https://user@/", ParseError::kHostMissing},
      {"https://:443/", ParseError::kHostMissing},
      {"https://a b.example/", ParseError::kInvalidHost},
      {"https://a%25b.example/", ParseError::kInvalidHost},
      {"https://a<b/", ParseError::kInvalidHost},
      {"https://\xC2\xAD/", ParseError::kInvalidHost},  // soft hyphen maps to nothing
      {"https://xn--a.example/", ParseError::kInvalidHost},
      {"sc://a^b/", ParseError::kInvalidHost},
      {"https://1.2.3.256/", ParseError::kInvalidIPv4},
      {"https://a.0x/", ParseError::kInvalidIPv4},
      {"https://1.2.3.4.5/", ParseError::kInvalidIPv4},
      {"https://[::1/", ParseError::kInvalidIPv6},
      {"https://[1:2:3:4:5:6:7:8:9]/", ParseError::kInvalidIPv6},
      {"https://[::1.2.3.04]/", ParseError::kInvalidIPv6},
      {"https://a.example:65536/", ParseError::kInvalidPort},
      {"https://a.example:8o/", ParseError::kInvalidPort},
      {"https://a.example:99999999999999999999/", ParseError::kInvalidPort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto url = parse(row.input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), row.error) << describe(url.error());
  }
}

TEST(Url, ErrorTextsNeverQuoteTheInput) {
  const auto url = parse("https://user:secret@a b/");
  ASSERT_FALSE(url.has_value());
  const std::string_view text = describe(url.error());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("secret"), std::string_view::npos);
}

TEST(Url, ResolvesReferencesAgainstABase) {
  const Url base = must_parse("https://shop.example/dashboard/orders/7?tab=items#line");
  struct Row {
    std::string_view reference, href;
  };
  const Row rows[] = {
      {"", "https://shop.example/dashboard/orders/7?tab=items"},
      {"#other", "https://shop.example/dashboard/orders/7?tab=items#other"},
      {"?tab=notes", "https://shop.example/dashboard/orders/7?tab=notes"},
      {"8", "https://shop.example/dashboard/orders/8"},
      {"../customers", "https://shop.example/dashboard/customers"},
      {"/ar/dashboard", "https://shop.example/ar/dashboard"},
      {"//other.example/x", "https://other.example/x"},
      {"\\\\other.example\\x", "https://other.example/x"},
      {"https:relative", "https://shop.example/dashboard/orders/relative"},
      {"http:x", "http://x/"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reference);
    EXPECT_EQ(must_parse(row.reference, &base).href(), row.href);
  }
  const Url opaque = must_parse("mailto:a@b.example?subject=x");
  EXPECT_EQ(must_parse("#f", &opaque).href(), "mailto:a@b.example?subject=x#f");
  EXPECT_EQ(parse("x", &opaque).error(), ParseError::kMissingScheme);
}

TEST(Url, InputIsTrimmedAndTabsAndNewlinesDropped) {
  EXPECT_EQ(must_parse(" \t\x01https://a.exa\nmple/p\ra\tth \x1F").href(),
            "https://a.example/path");
}

TEST(Url, InvalidUtf8ReadsAsReplacementCharacter) {
  struct Row {
    std::string_view input, href;
  };
  const Row rows[] = {
      {"https://a.example/\xFF", "https://a.example/%EF%BF%BD"},
      {"https://a.example/\xE2\x82", "https://a.example/%EF%BF%BD"},
      {"https://a.example/\xE2\x82x", "https://a.example/%EF%BF%BDx"},
      {"https://a.example/\xED\xA0\x80", "https://a.example/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://a.example/?\xC0\xAF", "https://a.example/?%EF%BF%BD%EF%BF%BD"},
      {"https://a.example/\xC3\xA9", "https://a.example/%C3%A9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.input));
    EXPECT_EQ(must_parse(row.input).href(), row.href);
  }
  // In a host, U+FFFD is refused by UTS #46.
  EXPECT_EQ(parse("https://a\xFF.example/").error(), ParseError::kInvalidHost);
}

TEST(Url, ValueSemantics) {
  const Url a = must_parse("https://a.example/x#f");
  Url copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_EQ(copy.hash(), "#f");
  Url moved = std::move(copy);
  EXPECT_EQ(moved.pathname(), "/x");
  EXPECT_FALSE(must_parse("https://a.example/x") == a);
}

TEST(Url, ParsesConcurrently) {
  // The UTS #46 object is made on first use; many first uses at once must
  // see one object and agree.
  const std::vector<std::string_view> inputs = {
      "https://bücher.example/", "https://متجر.example/dashboard", "https://xn--nxasmq6b.example/",
      "https://faß.example/", "https://Ｇｏ.example/"};
  std::vector<std::string> expected;
  for (auto input : inputs) expected.emplace_back(must_parse(input).href());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          auto url = parse(inputs[i]);
          if (!url || url->href() != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_EQ(expected[0], "https://xn--bcher-kva.example/");
  EXPECT_EQ(expected[3], "https://xn--fa-hia.example/");
  EXPECT_EQ(expected[4], "https://go.example/");
}

}  // namespace
}  // namespace base::url
