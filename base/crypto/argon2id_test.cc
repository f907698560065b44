/*
 * Tests argon2id() against published tags, for repeatability over several lane counts, and at the
 * edges of the accepted parameters. Inputs come from the shared byte helpers, and tags are
 * compared as hex so that a mismatch is readable. Results are asserted to hold a value before they
 * are dereferenced, and the error text is printed when they do not.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/crypto/test_bytes.h"

namespace base::crypto {
namespace {

using testing::hex;
using testing::repeat;
using testing::text;

TEST(Argon2id, Rfc9106Vector) {
  // Section 5.3: a secret and associated data, 32 KiB, 3 passes, 4 lanes.
  const auto tag = argon2id(repeat(0x01, 32), repeat(0x02, 16), {.memory_kib = 32, .passes = 3, .lanes = 4},
                            32, repeat(0x03, 8), repeat(0x04, 12));
  // ASSERT rather than EXPECT, since the next line reads the tag and must not run without one.
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(hex(tag->span()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, ReferenceImplementationVectors) {
  struct Case {
    Argon2idParams params;
    std::string_view password, salt, tag;
  };
  // The known answers of the Argon2 reference implementation's own tests.
  const std::vector<Case> cases{
      {{65536, 2, 1}, "password", "somesalt", "093a517b09e7ff154925f8ea3645fdfbe942c8f3ed907bdfc041cb6e4fda7f72"},
      {{256, 2, 1}, "password", "somesalt", "9df9e31b1f804a4bd52962bf2012318671234e654f516c614978564a3079865c"},
      {{256, 2, 2}, "password", "somesalt", "6d0037e0a588dfe0c03f59ea5f1d3af8bda6384b126b27c37b6f3aabda35baad"},
      {{65536, 1, 1}, "password", "somesalt", "f6a8406857c092d236e8cedb15d681a50a804be07c4538a28c64388e6cf989b0"},
  };
  for (const auto& c : cases) {
    const auto tag = argon2id(text(c.password), text(c.salt), c.params, 32);
    // Names the parameters in failure messages, because the password and salt are the same in all
    // rows.
    const auto row = "m=" + std::to_string(c.params.memory_kib) + " t=" + std::to_string(c.params.passes) +
                     " p=" + std::to_string(c.params.lanes);
    ASSERT_TRUE(tag) << row << ": " << tag.error();
    EXPECT_EQ(hex(tag->span()), c.tag) << row;
  }
}

TEST(Argon2id, EveryLaneCountAtTheSmallestStoredMemory) {
  // Stored parameter sets may ask for 1 to 4 lanes with as little as 8192 KiB.
  std::set<std::string> tags;
  // The lane count is itself an input to the hash, so the same password, salt and memory must give
  // four different tags. The set drops duplicates, which makes its final size the number of
  // distinct tags.
  for (std::uint32_t lanes = 1; lanes <= 4; ++lanes) {
    const Argon2idParams params{.memory_kib = 8192, .passes = 1, .lanes = lanes};
    const auto first = argon2id(text("unlock password"), repeat(0x5a, 16), params, 32);
    ASSERT_TRUE(first) << "lanes " << lanes << ": " << first.error();
    // Computed a second time because lanes may run on several threads, and their scheduling must
    // not affect the result.
    const auto again = argon2id(text("unlock password"), repeat(0x5a, 16), params, 32);
    ASSERT_TRUE(again) << "lanes " << lanes;
    EXPECT_TRUE(*first == *again) << "lanes " << lanes;
    tags.insert(hex(first->span()));
  }
  EXPECT_EQ(tags.size(), 4u) << "each lane count gives its own key";
}

TEST(Argon2id, RefusesParameterSetsTheLibraryCannotRun) {
  struct Case {
    std::string_view why;
    Argon2idParams params;
    std::size_t salt, length;
  };
  // Argon2 needs 8 KiB per lane, so 4 lanes need 32 and the row with 31 misses by one. The other
  // rows also break one limit each.
  const std::vector<Case> cases{
      {"no lanes", {65536, 3, 0}, 16, 32},
      {"no passes", {65536, 0, 1}, 16, 32},
      {"less memory than 8 blocks", {7, 1, 1}, 16, 32},
      {"less memory than 8 blocks per lane", {31, 1, 4}, 16, 32},
      {"salt shorter than 8 bytes", {64, 1, 1}, 7, 32},
      {"output shorter than 4 bytes", {64, 1, 1}, 16, 3},
  };
  for (const auto& c : cases) {
    const auto tag = argon2id(text("password"), repeat(1, c.salt), c.params, c.length);
    ASSERT_FALSE(tag) << c.why;
    // Zero lanes are refused by argon2id() itself and the other rows by the library. Both kinds of
    // message contain this word.
    EXPECT_NE(tag.error().find("Argon2id"), std::string::npos) << c.why << ": " << tag.error();
  }
  // Memory, salt, passes and output length all sit exactly on their minimum here, so a check that
  // is off by one would show.
  EXPECT_TRUE(argon2id(text("password"), repeat(1, 8), {32, 1, 4}, 4)) << "the smallest runnable set";
}

}  // namespace
}  // namespace base::crypto
