// The print payload decoder and the ESC/POS raster grammar.

#include "src/thermal/payload.h"

#include <string>

#include <gtest/gtest.h>

#include "base/base64/base64.h"
#include "tests/thermal/escpos_jobs.h"

namespace {

using namespace thermal_test;
using thermal::decode_print_payload;
using thermal::escpos_payload_validator;

// Every breach of the grammar gives kU; kD is kept for a job that is well formed but contains a
// drawer kick the caller did not allow.
const std::string kU = "Only bounded 58/80 mm raster receipts and drawer jobs are supported.";
const std::string kD = "Cash drawer access is not permitted.";

// Lists at most the first 24 bytes, in decimal, so that a failure on a payload of several
// megabytes stays readable.
std::string describe(const Bytes& b) {
  std::string out = std::to_string(b.size()) + " bytes:";
  for (std::size_t i = 0; i < b.size() && i < 24; ++i) out += " " + std::to_string(b[i]);
  return out;
}

// --- grammar -------------------------------------------------------------------

struct GrammarCase {
  const char* name;
  Bytes payload;
  std::string width;
  bool drawer_allowed;
  // The validator's success value says whether the job opens the drawer: true is written here as
  // "open", false as "pass".
  std::string expected;  // "open", "pass" or the message
};

std::vector<GrammarCase> grammar_cases() {
  const Bytes drawer_only = initialise() + drawer_kick();
  const Bytes r80 = receipt(72, {24});
  const Bytes r58 = receipt(48, {24});
  Bytes oversized = receipt(72, {255});
  // One byte past the size limit.
  oversized.resize(thermal::kMaxPayloadBytes + 1, 0);
  Bytes last_block_short = initialise() + block(72, 10);
  // The header still announces 72 * 10 = 720 data bytes, but only 719 follow, so a reader that
  // trusts the header would run past the end.
  last_block_short.resize(last_block_short.size() - 1);
  // The second block stops after six of its eight header bytes, before the row count.
  Bytes header_short = initialise() + block(72, 1) + Bytes{0x1D, 0x76, 0x30, 0x00, 72, 0};
  // The cases vary one part of the job at a time. The width "whatever" passes because a job of
  // just ESC @ and the kick, 2 + 5 = 7 bytes, has no raster to measure. In a receipt the feed is
  // required, while the cut may be left out and the kick may come only once, at the very end. A
  // block takes 1 to 255 rows, so the high byte of its row count stays zero.
  return {
      {"drawer only, allowed, any width", drawer_only, "whatever", true, "open"},
      {"drawer only, refused", drawer_only, "80mm", false, kD},
      {"drawer only followed by a byte", drawer_only + Bytes{0}, "80mm", true, kU},
      {"80 mm receipt", r80, "80mm", false, "pass"},
      {"58 mm receipt", r58, "58mm", false, "pass"},
      {"58 mm raster on 80 mm", r58, "80mm", false, kU},
      {"80 mm raster on 58 mm", r80, "58mm", false, kU},
      {"width in capitals", r80, "80MM", false, kU},
      {"receipt then drawer kick, allowed", r80 + drawer_kick(), "80mm", true, "open"},
      {"receipt then drawer kick, refused", r80 + drawer_kick(), "80mm", false, kD},
      {"two drawer kicks", r80 + drawer_kick() + drawer_kick(), "80mm", true, kU},
      {"drawer kick then a byte", r80 + drawer_kick() + Bytes{0}, "80mm", true, kU},
      {"no cut", initialise() + block(72, 3) + feed(), "80mm", false, "pass"},
      {"no cut, drawer kick", initialise() + block(72, 3) + feed() + drawer_kick(), "80mm", true,
       "open"},
      {"full cut instead of partial", initialise() + block(72, 3) + feed() + full_cut(), "80mm",
       false, kU},
      {"two cuts", r80 + partial_cut(), "80mm", false, kU},
      {"ends right after ESC d", initialise() + block(72, 3) + Bytes{0x1B, 0x64}, "80mm", false,
       kU},
      {"no ESC d", initialise() + block(72, 3) + partial_cut(), "80mm", false, kU},
      {"block of 0 rows", initialise() + block(72, 0) + feed(), "80mm", false, kU},
      {"block of 255 rows", receipt(72, {255}), "80mm", false, "pass"},
      {"block of 256 rows", receipt(72, {256}), "80mm", false, kU},
      {"several blocks", receipt(72, {255, 1, 100}), "80mm", false, "pass"},
      {"last block cut short", last_block_short, "80mm", false, kU},
      {"block header cut short", header_short, "80mm", false, kU},
      {"no block", initialise() + feed() + partial_cut(), "80mm", false, kU},
      {"shorter than 6 bytes", Bytes{0x1B, 0x40, 0x1B, 0x64, 0x03}, "80mm", false, kU},
      {"not beginning with ESC @", Bytes{0x1B, 0x41} + block(72, 1) + feed(), "80mm", false, kU},
      {"one byte", Bytes{0x1B}, "80mm", true, kU},
      {"empty", Bytes{}, "80mm", true, kU},
      {"longer than 9 MiB", oversized, "80mm", false, kU},
      {"raster mode 1", initialise() + Bytes{0x1D, 0x76, 0x30, 0x01, 72, 0, 1, 0} + Bytes(72, 0) +
                            feed(), "80mm", false, kU},
  };
}

TEST(EscposGrammar, CasesFromTheRules) {
  for (const auto& c : grammar_cases()) {
    const auto result = escpos_payload_validator(c.payload, c.width, c.drawer_allowed);
    std::string got;
    if (!result) {
      got = result.error();
    } else {
      got = *result ? "open" : "pass";
    }
    EXPECT_EQ(got, c.expected) << c.name << " (" << describe(c.payload) << ", width " << c.width
                               << ", drawer " << c.drawer_allowed << ")";
  }
}

// The limit is on the sum over all blocks: 392 * 255 = 99,960 rows, and the last 40 make exactly
// 100,000.
TEST(EscposGrammar, AtMostOneHundredThousandRows) {
  const Bytes largest = largest_80mm_job();
  auto passed = escpos_payload_validator(largest, "80mm", false);
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_FALSE(*passed);

  // One more row anywhere is too many: in the last block, or in a first one.
  Bytes more = initialise();
  // Now 99,960 + 41 = 100,001 rows. The job is about 7.2 MB, below the payload limit, and a
  // missing cut is allowed, so the row count alone can cause the refusal.
  for (int i = 0; i < 392; ++i) more += block(72, 255);
  more += block(72, 41);
  more += feed();
  EXPECT_EQ(escpos_payload_validator(more, "80mm", false).error(), kU);
  // The extra row comes first here: 1 + 99,960 + 40. Each block is valid by itself, so only a
  // running total finds the excess.
  Bytes front = initialise() + block(72, 1);
  for (int i = 0; i < 392; ++i) front += block(72, 255);
  front += block(72, 40);
  front += feed();
  EXPECT_EQ(escpos_payload_validator(front, "80mm", false).error(), kU);
}

// --- payload decoder -------------------------------------------------------------

TEST(PrintPayload, DecodesCanonicalBase64) {
  // The job has 2 + 8 + 144 + 3 + 4 = 161 bytes, two more than a multiple of three, so its text
  // ends in one padding character.
  const Bytes job = receipt(72, {2});
  const auto text = base::base64_encode(job);
  auto decoded = decode_print_payload(text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, job);
}

TEST(PrintPayload, RefusesWhatIsNotCanonical) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A lenient decoder would read "G0B=" as 1B 40, just like "G0A=", and one job would then have
  // two texts. Line breaks and spaces are refused for the same reason, wherever they stand. Empty
  // text has a message of its own.
  const std::vector<Case> cases = {
      {"", "Print job is empty"},
      {"G0B=", "Invalid print job"},    // unused low bits not zero ("G0A=" is ESC @)
      {"Gx==", "Invalid print job"},    // the same with two padding characters ("Gw==")
      {"G0A", "Invalid print job"},     // final padding missing
      {"G0A=\n", "Invalid print job"},  // a line break
      {"G0\nA=", "Invalid print job"},
      {" G0A=", "Invalid print job"},
      {"G0A-", "Invalid print job"},    // the URL-safe alphabet
      {"G0A==", "Invalid print job"},
      {"G0A=G0A=", "Invalid print job"},  // padding inside
  };
  for (const auto& c : cases) {
    const auto result = decode_print_payload(c.text);
    ASSERT_FALSE(result) << "accepted: " << c.text;
    EXPECT_EQ(result.error(), c.expected) << c.text;
  }
}

TEST(PrintPayload, SizeBoundIsTwelveMebibytesOfText) {
  // 12,582,912 characters decode to exactly 9 MiB; one more is refused before decoding.
  std::string text(thermal::kMaxPayloadText, 'A');
  // Without padding, every four characters give three bytes: 12,582,912 / 4 * 3 = 9,437,184.
  auto decoded = decode_print_payload(text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), thermal::kMaxPayloadBytes);
  // The length is no longer a multiple of four either, so getting the size message shows that the
  // size is checked first.
  text.push_back('A');
  EXPECT_EQ(decode_print_payload(text).error(), "Print job is too large");
}

}  // namespace
