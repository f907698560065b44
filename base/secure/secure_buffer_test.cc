/*
 * Checks SecureBuffer through its public calls: contents across growth, shrinking, moves and
 * clearing, and whether the block stays put, seen by comparing data() pointers. Wiping inside a
 * buffer is observed by shrinking and growing again within one block, since freed memory cannot be
 * read. secure_wipe() is tested on a plain array, where the bytes around the wiped range stay
 * visible.
 */
#include "base/secure/secure_buffer.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SecureBuffer, SizedConstructorZeroFills) {
  SecureBuffer buffer(33);
  ASSERT_EQ(buffer.size(), 33u);
  for (auto byte : buffer.span()) EXPECT_EQ(byte, 0);
}

TEST(SecureBuffer, AppendAcrossManyGrowthsKeepsEveryByte) {
  SecureBuffer buffer;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    // Lengths cycle through 1 to 7 and letters through a to z, so a lost or shifted piece shows
    // up: i = 8 appends "ii".
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    buffer.append(piece);
    expected += piece;
  }
  EXPECT_EQ(buffer.view(), expected);
}

TEST(SecureBuffer, AppendOfItsOwnBytesSurvivesGrowth) {
  SecureBuffer buffer(std::string_view("abc"));
  // Each pass appends the whole buffer to itself and so doubles it: 3, 6, 12 and on to 192 bytes
  // after six passes.
  for (int i = 0; i < 6; ++i) buffer.append(buffer.span());
  EXPECT_EQ(buffer.size(), 3u * 64u);
  EXPECT_EQ(buffer.view().substr(0, 9), "abcabcabc");
  EXPECT_EQ(buffer.view().substr(buffer.size() - 3), "abc");
}

TEST(SecureBuffer, AppendsWithinAReservationStayInOneBlock) {
  base::SecureBuffer buffer(std::string_view("ab"));
  buffer.reserve(64 * 1024);
  const std::uint8_t* block = buffer.data();
  // Four chunks of 16383 bytes and the 2 already there make 65534, just inside the 65536 reserved,
  // so no append may move the block.
  const std::string chunk(16 * 1024 - 1, 'x');
  for (int i = 0; i < 4; ++i) buffer.append(std::string_view(chunk));
  EXPECT_EQ(buffer.data(), block);
  EXPECT_EQ(buffer.size(), 2 + 4 * chunk.size());
  EXPECT_EQ(buffer.view().substr(0, 3), "abx");
  buffer.reserve(10);  // never shrinks
  EXPECT_EQ(buffer.data(), block);
}

TEST(SecureBuffer, ShrinkingWipesTheDroppedBytes) {
  SecureBuffer buffer(std::string_view("secret-token"));
  buffer.resize(3);
  EXPECT_EQ(buffer.view(), "sec");
  buffer.resize(12);  // within the same block: the old bytes must not come back
  // The explicit length is needed because a view built from the bare literal would end at the
  // first NUL.
  EXPECT_EQ(buffer.view(), std::string_view("sec\0\0\0\0\0\0\0\0\0", 12));
}

TEST(SecureBuffer, MoveLeavesTheSourceEmpty) {
  SecureBuffer a(std::string_view("key"));
  SecureBuffer b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.view(), "key");
  SecureBuffer c(std::string_view("other"));
  // The target already owns a block here, so this also runs the path that clears it before taking
  // over the other one.
  c = std::move(b);
  EXPECT_EQ(c.view(), "key");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecureBuffer, CloneIsIndependent) {
  SecureBuffer a(std::string_view("abc"));
  SecureBuffer b = a.clone();
  b.data()[0] = 'x';
  EXPECT_EQ(a.view(), "abc");
  EXPECT_EQ(b.view(), "xbc");
}

TEST(SecureBuffer, ClearFreesAndEmpties) {
  SecureBuffer buffer(std::string_view("abc"));
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.view(), "");
  // Clearing leaves a usable buffer: capacity is 0 again, so this append allocates a new block.
  buffer.append(std::string_view("d"));
  EXPECT_EQ(buffer.view(), "d");
}

TEST(SecureBuffer, Equality) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::array<Case, 6> cases{{
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(SecureBuffer(c.a) == SecureBuffer(c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(SecureWipe, ZeroesTheBytes) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(0xAB);
  // Only 10 of the 16 bytes are wiped, so the last six must still read 0xAB.
  secure_wipe(bytes.data(), 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i < 10 ? 0 : 0xAB) << i;
  secure_wipe(nullptr, 0);
}

}  // namespace
}  // namespace base
