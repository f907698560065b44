// Origins as tuples: what equals what, and how they serialise.

#include <gtest/gtest.h>

#include <string>

#include "base/url/url.h"

namespace base::url {
namespace {

Origin origin_of(std::string_view input) {
  auto url = parse(input);
  if (!url) {
    ADD_FAILURE() << "cannot parse " << input;
    return Origin();
  }
  return url->origin();
}

TEST(Origin, EqualityOfTuples) {
  struct Row {
    std::string_view a, b;
    bool same;
  };
  const Row rows[] = {
      {"https://shop.example/dashboard", "https://shop.example:443/dashboard/x?y#z", true},
      {"https://shop.example/", "https://SHOP.example./", false},  // the trailing dot counts
      {"https://shop.example/", "https://SHOP.Example/", true},
      {"https://shop.example/", "http://shop.example/", false},
      {"https://shop.example/", "https://shop.example:8443/", false},
      {"https://shop.example/", "https://www.shop.example/", false},
      {"https://user:pw@shop.example/", "https://shop.example/", true},  // credentials are no part
      {"http://127.0.0.1/", "http://0x7f.0.0.1/", true},
      {"http://[::1]/", "http://[0:0::1]:80/", true},
      {"https://xn--bcher-kva.example/", "https://bücher.example/", true},
      {"blob:https://shop.example/uuid", "https://shop.example/", true},
      {"blob:https://other.example/uuid", "https://shop.example/", false},
      {"ws://shop.example/", "http://shop.example/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + std::string(row.b));
    EXPECT_EQ(origin_of(row.a) == origin_of(row.b), row.same);
    EXPECT_EQ(origin_of(row.b) == origin_of(row.a), row.same);
  }
}

TEST(Origin, OpaqueOriginsEqualNothingNotEvenThemselves) {
  const std::string_view opaque_inputs[] = {"file:///etc/passwd",
                                            "about:blank",
                                            "data:text/html,x",
                                            "javascript:alert(1)",
                                            "tavrenhold://open?path=/dashboard",
                                            "blob:null/uuid",
                                            "blob:file:///x",
                                            "sc://host/"};
  for (auto input : opaque_inputs) {
    SCOPED_TRACE(input);
    const Origin origin = origin_of(input);
    EXPECT_TRUE(origin.is_opaque());
    EXPECT_FALSE(origin == origin);
    EXPECT_FALSE(origin == origin_of(input));
    EXPECT_EQ(origin.scheme(), "");
    EXPECT_EQ(origin.host(), "");
    EXPECT_EQ(origin.port(), std::nullopt);
    EXPECT_EQ(origin.serialization_unsafe_for_checks(), "null");
  }
  EXPECT_FALSE(Origin() == Origin());
  EXPECT_TRUE(Origin().is_opaque());
}

TEST(Origin, TupleAndSerialisation) {
  struct Row {
    std::string_view input, scheme, host;
    std::optional<std::uint16_t> port;
    std::string_view serialization;
  };
  const Row rows[] = {
      {"https://shop.example/dashboard", "https", "shop.example", std::nullopt,
       "https://shop.example"},
      {"https://shop.example:8443/", "https", "shop.example", 8443, "https://shop.example:8443"},
      {"http://[::1]:8080/", "http", "[::1]", 8080, "http://[::1]:8080"},
      {"ftp://u:p@f.example:21/", "ftp", "f.example", std::nullopt, "ftp://f.example"},
      {"blob:https://متجر.example:444/x", "https", "xn--pgbep1f.example", 444,
       "https://xn--pgbep1f.example:444"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const Origin origin = origin_of(row.input);
    ASSERT_FALSE(origin.is_opaque());
    EXPECT_EQ(origin.scheme(), row.scheme);
    EXPECT_EQ(origin.host(), row.host);
    EXPECT_EQ(origin.port(), row.port);
    EXPECT_EQ(origin.serialization_unsafe_for_checks(), row.serialization);
    EXPECT_TRUE(origin == origin);
  }
}

}  // namespace
}  // namespace base::url
