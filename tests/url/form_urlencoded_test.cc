// application/x-www-form-urlencoded, as deep links and redirect parameters
// read and write it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url/url.h"

namespace base::url {
namespace {

TEST(FormUrlencoded, Parses) {
  struct Row {
    std::string_view input;
    std::vector<FormPair> pairs;
  };
  const Row rows[] = {
      {"", {}},
      {"&&&", {}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"redirect=%2Fdashboard&x=1", {{"redirect", "/dashboard"}, {"x", "1"}}},
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%D9%85", {{"k", "\xD9\x85"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {"k=%E2%82", {{"k", "\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(parse_form_urlencoded(row.input), row.pairs);
  }
}

TEST(FormUrlencoded, Serializes) {
  struct Row {
    std::vector<FormPair> pairs;
    std::string_view text;
  };
  const Row rows[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"redirect", "/dashboard"}}, "redirect=%2Fdashboard"},
      {{{"redirect", "/ar/dashboard"}}, "redirect=%2Far%2Fdashboard"},
      {{{"a b", "c+d"}}, "a+b=c%2Bd"},
      {{{"safe", "AZaz09*-._"}}, "safe=AZaz09*-._"},
      {{{"unsafe", "!'()~&=#?%"}}, "unsafe=%21%27%28%29%7E%26%3D%23%3F%25"},
      {{{"k", "\xD9\x85"}}, "k=%D9%85"},
      {{{"k", "\xFF"}}, "k=%EF%BF%BD"},
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(serialize_form_urlencoded(row.pairs), row.text);
  }
}

TEST(FormUrlencoded, SerializationParsesBack) {
  const std::vector<FormPair> pairs = {
      {"redirect", "/en/dashboard?x=1&y=2#z"}, {"name", "متجر ü"}, {"", "="}, {"+", "%"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace base::url
