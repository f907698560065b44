// Every case of the web-platform-tests file urltestdata.json, read from the
// shared test data at run time: href, every component, every failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/url/url.h"
#include "tools/wpt-url/wpt_cases.h"

namespace base::url {
namespace {

using tools::wpt_url::Case;

// An empty vector stands for every kind of failure. The reason has been recorded with ADD_FAILURE
// by then, since a fatal ASSERT_ needs a function returning void, and the caller's check on the
// size ends the test.
std::vector<Case> load_suite() {
  const char* path = std::getenv("TAV_WPT_URLTESTDATA");
  if (path == nullptr) {
    ADD_FAILURE() << "TAV_WPT_URLTESTDATA is not set";
    return {};
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  const std::string text = content.str();
  auto cases = tools::wpt_url::read_cases(text);
  if (!cases) {
    ADD_FAILURE() << path << ": " << cases.error();
    return {};
  }
  return std::move(cases).value();
}

// Dumping as JSON escapes quotes and control characters, and keeps a missing base, printed as
// null, distinct from the base string "null", which comes out quoted.
std::string describe_case(const Case& c) {
  std::ostringstream s;
  s << "input " << tools::wpt_url::Json(c.input).dump() << " base "
    << (c.base ? tools::wpt_url::Json(*c.base).dump() : "null");
  return s.str();
}

TEST(WptUrlSuite, EveryCasePasses) {
  const std::vector<Case> cases = load_suite();
  // Without a lower bound, an empty or badly shortened list would pass by running the loop few
  // times or not at all.
  ASSERT_GT(cases.size(), 600u);
  std::size_t failures_expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(describe_case(c));
    std::optional<Url> base;
    if (c.base) {
      auto parsed = parse(*c.base);
      if (parsed) base = std::move(parsed).value();
    }
    // A base that was given but did not parse fails the whole case. Passing nullptr instead would
    // let an absolute input succeed as if the case had no base.
    const bool base_failed = c.base && !base;
    const auto url =
        base_failed ? Result<Url, ParseError>(Unexpected<ParseError>{ParseError::kMissingScheme})
                    : parse(c.input, base ? &*base : nullptr);
    // A missing `failure` member means that the input must parse.
    if (c.expected.value("failure", false)) {
      ++failures_expected;
      EXPECT_FALSE(url.has_value()) << "parsed as " << (url ? url->href() : "");
      continue;
    }
    // Fatal, because the checks below dereference url; the first such case ends the whole test.
    ASSERT_TRUE(url.has_value()) << "failed: " << describe(url.error());
    // Only members present in the case are compared, so one without `origin` is still checked on
    // the rest.
    const auto expect = [&c](const char* member, std::string_view actual) {
      if (c.expected.contains(member)) {
        EXPECT_EQ(actual, c.expected[member].get<std::string>()) << member;
      }
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username());
    expect("password", url->password());
    expect("host", url->host());
    expect("hostname", url->hostname());
    expect("port", url->port());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    expect("origin", url->origin().serialization_unsafe_for_checks());
    if (c.expected.contains("searchParams")) {
      const auto pairs = parse_form_urlencoded(url->query().value_or(""));
      EXPECT_EQ(serialize_form_urlencoded(pairs), c.expected["searchParams"].get<std::string>())
          << "searchParams";
    }
    // The serialisation is a fixed point of the parser.
    const auto again = parse(url->href());
    // The second parse gets no base, so href has to stand on its own.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href()) << "reparsed";
  }
  // This counts failures the data asks for, which shows that the failure branch was really
  // exercised.
  EXPECT_GT(failures_expected, 200u);
}

TEST(WptUrlSuite, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Row {
    std::string_view json, expected;
  };
  // Raw strings keep the backslashes, so the function sees escapes, not characters. In the fourth
  // row the first D800 is followed by another high surrogate and is replaced alone; the second
  // D800 then pairs with DC00 and stays.
  const Row rows[] = {
      {R"(["\uD800"])", R"(["\uFFFD"])"},
      {R"(["a\uDFFFb"])", R"(["a\uFFFDb"])"},
      {R"(["\uD83D\uDCA9"])", R"(["\uD83D\uDCA9"])"},
      {R"(["\uD800\uD800\uDC00"])", R"(["\uFFFD\uD800\uDC00"])"},
      {R"(["\uD800\n"])", R"(["\uFFFD\n"])"},
      {R"(["\\uD800"])", R"(["\\uD800"])"},  // an escaped backslash, then text
      {R"({"\"": "\uDC00"})", R"({"\"": "\uFFFD"})"},
      {R"([1, "x"] \uD800)", R"([1, "x"] \uD800)"},  // outside strings: left alone
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(tools::wpt_url::replace_lone_surrogates(row.json), row.expected);
  }
}

}  // namespace
}  // namespace base::url
