/*
 * Runs a table of inputs through clean_attention_text and compares the exact bytes returned, from
 * control characters to cuts at the limit.
 */
#include "src/attention/text.h"

#include <gtest/gtest.h>

#include <string>

namespace attention {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CleanAttentionText, CleansAndCuts) {
  struct Row {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  const std::string emoji = "\xF0\x9F\x8E\x89";  // U+1F389, outside the BMP
  // The limit counts code points: 120 emoji of 4 bytes each stay whole at 480 bytes. After 119 x's
  // the space is the 120th, so it survives the cut. Inputs holding a NUL need an explicit length,
  // and literals are split after an escape like \x85 because a following b would be read as
  // another hex digit.
  const Row rows[] = {
      {"one\ttwo\n\nthree", 120, "one two three"},
      {"   word   ", 120, "word"},
      {"", 120, ""},
      {std::string("\x01\x02 \x1f\x7f", 6), 120, ""},
      {std::string("a\0b", 3), 120, "a b"},
      {"a\xC2\x85" "b\xC2\x9F" "c", 120, "a b c"},                  // NEL and a C1 control
      {"a\xC2\xA0\xE3\x80\x80\xE2\x80\xA8" "b", 120, "a b"},        // NBSP, ideographic space, LS
      {"a\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F" "b", 120, "a b"},
      {"zero\xE2\x80\x8Bwidth", 120, "zero\xE2\x80\x8Bwidth"},      // U+200B is not white space
      {repeat("x", 200), 120, repeat("x", 120)},
      {repeat("x", 119) + " and more", 120, repeat("x", 119) + " "},
      {repeat("b", 400), 300, repeat("b", 300)},
      {repeat(emoji, 130), 120, repeat(emoji, 120)},
      {repeat("\xD8\xB9", 121), 120, repeat("\xD8\xB9", 120)},       // Arabic letters, 2 bytes each
      {"bad \xFF byte", 120, "bad \xEF\xBF\xBD byte"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clean_attention_text(row.input, row.limit), row.expected) << "input: " << row.input;
  }
}

}  // namespace
}  // namespace attention
