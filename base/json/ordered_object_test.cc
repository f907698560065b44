/*
 * Compares the exact text of a table of objects, reads each text back with the strict parser, and
 * checks that add can be chained.
 */
#include "base/json/ordered_object.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(OrderedObject, WritesMembersInTheOrderAdded) {
  struct Case {
    OrderedObject object;
    std::string_view text;
  };
  // The z, a, m row tells insertion order from sorting: a plain Value would write a, m, z. The
  // nested object in the "b" row is a Value, so its y and x do come out sorted.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{{"address", nullptr}, {"prefill", nullptr}, {"posPending", 0}},
       R"({"address":null,"prefill":null,"posPending":0})"},
      {{{"business", "https://shop.example"}, {"language", "ar"}, {"version", "0.3.0"}},
       R"({"business":"https://shop.example","language":"ar","version":"0.3.0"})"},
      {{{"z", 1}, {"a", 2}, {"m", 3}}, R"({"z":1,"a":2,"m":3})"},
      // Nested values are ordinary values; text is escaped as the writer always does.
      {{{"b", Value{{"y", 1}, {"x", true}}}, {"a", Value::array({1.5, "t"})}},
       R"({"b":{"x":true,"y":1},"a":[1.5,"t"]})"},
      {{{"quote\"", "line\nbreak </script>"}}, R"({"quote\"":"line\nbreak </script>"})"},
      {{{"bad", std::string("a\xff" "b")}}, "{\"bad\":\"a\xef\xbf\xbd" "b\"}"},
      // A key added again keeps its place and takes the later value.
      {{{"a", 1}, {"b", 2}, {"a", 3}}, R"({"a":3,"b":2})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.object.dump(), c.text);
    // parse_strict refuses duplicate keys, so this also guards the rule that a repeated key is
    // written once.
    auto parsed = parse_strict(c.object.dump());
    EXPECT_TRUE(parsed) << c.text;
  }
}

TEST(OrderedObject, AddChains) {
  OrderedObject object;
  object.add("second", 2).add("first", "1");
  EXPECT_EQ(object.dump(), R"({"second":2,"first":"1"})");
  // ASSERT ends the test here on a wrong size, before the index below could run past the end.
  ASSERT_EQ(object.members().size(), 2U);
  EXPECT_EQ(object.members()[0].first, "second");
}

}  // namespace
}  // namespace base::json
