// The POS web app's raster and Base64 output, as its unit tests write them,
// must pass the dashboard's decoder and ESC/POS grammar for its paper width.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/thermal/payload.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so callers have to check the
// size.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) {
  // Without the variable the path becomes "/receipt-58mm.bin" or the like, and the size check in
  // the test reports the missing fixture. The null test is needed because a std::string must not
  // be built from a null pointer.
  const char* dir = std::getenv("TAV_POS_RASTER_FIXTURES");
  return std::string(dir == nullptr ? "" : dir) + "/" + name;
}

// The paper width the fixture was made for, and the one that must refuse it.
struct WidthCase {
  const char* width;
  const char* other;
};

class PosRasterFixture : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PosRasterFixture, PassesTheGrammarForItsWidthOnly) {
  const auto [width, other] = GetParam();
  const std::string raw = read_file(fixture(std::string("receipt-") + width + ".bin"));
  // 255 * 48 = 12,240 is the data of one full block on 58 mm paper, so an empty or tiny file stops
  // the test here.
  ASSERT_GT(raw.size(), 255U * 48U) << "missing fixture for " << width;
  const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());

  const auto checked = thermal::escpos_payload_validator(bytes, width, false);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_FALSE(*checked);
  EXPECT_FALSE(thermal::escpos_payload_validator(bytes, other, false).has_value());
}

TEST_P(PosRasterFixture, ItsBase64DecodesStrictlyToTheSameBytes) {
  const auto [width, other] = GetParam();
  (void)other;
  const std::string raw = read_file(fixture(std::string("receipt-") + width + ".bin"));
  const std::string text = read_file(fixture(std::string("receipt-") + width + ".b64"));
  ASSERT_GT(text.size(), 8192U);
  const auto decoded = thermal::decode_print_payload(text);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Converted to a string because the file was read as char and the decoder returns unsigned
  // bytes.
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), raw);
}

std::string case_name(const ::testing::TestParamInfo<WidthCase>& param_info) {
  // The first character is enough to tell the two widths apart; another width starting with 5
  // would need a new rule, since test names must differ.
  return param_info.param.width[0] == '5' ? "w58" : "w80";
}

INSTANTIATE_TEST_SUITE_P(Widths, PosRasterFixture,
                         ::testing::Values(WidthCase{"58mm", "80mm"}, WidthCase{"80mm", "58mm"}),
                         case_name);

}  // namespace
