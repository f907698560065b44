/*
 * Checks the primitives against published known answers, then probes the edges those answers do
 * not reach: length limits, altered inputs, wrong key and nonce sizes, and empty spans. Expected
 * values are kept as hex strings, and results are turned into hex for comparison, so a mismatch
 * can be read directly. The GCM cases sit in one table that serves both the round-trip test and
 * the tampering test. Random output has no known answer, so only its success and its variation are
 * tested.
 */
#include "base/crypto/crypto.h"
#include "base/crypto/test_bytes.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base::crypto {
namespace {

// Reads two digits at a time, so "cafe" becomes 0xca, 0xfe. A trailing single digit is dropped
// silently, so the test strings need an even length.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

using testing::hex;
using testing::repeat;
using testing::text;
// Gives consecutive byte values. The cast would wrap past 0xff, but the longest run used here, 80
// bytes from 0xb0, ends exactly at 0xff.
std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}

TEST(Sha256, Fips180Examples) {
  struct Case {
    std::vector<std::uint8_t> message;
    std::string_view digest;
  };
  // The lengths exercise the padding. The 56-byte message leaves no room in its 64-byte block for
  // the marker and the 8-byte length, so it needs a second block. A million bytes fill 15,625
  // blocks exactly, so the padding gets a block of its own.
  const std::vector<Case> cases{
      {text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {repeat('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.message.size() << " bytes";
  }
}

TEST(HmacSha256, Rfc4231Cases) {
  struct Case {
    int number;
    std::vector<std::uint8_t> key, data;
    std::string_view mac;  // case 5 is truncated to 128 bits
  };
  // The 131-byte keys exceed SHA-256's 64-byte block, so HMAC hashes them down first; the shorter
  // keys are padded instead.
  const std::vector<Case> cases{
      {1, repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, counting(0x01, 25), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {5, repeat(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {6, repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. "
            "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    // Cuts the result to the length of the expected string, which shortens only case 5: its 32 hex
    // digits stand for 16 bytes.
    EXPECT_EQ(hex(hmac_sha256(c.key, c.data)).substr(0, c.mac.size()), c.mac) << "case " << c.number;
  }
  // An empty key is a valid HMAC key (zero-padded to the block).
  EXPECT_EQ(hmac_sha256({}, {}), hmac_sha256(repeat(0, 64), {}));
}

TEST(HkdfSha256, Rfc5869Cases) {
  struct Case {
    int number;
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t length;
    std::string_view okm;
  };
  // Output is made in 32-byte blocks: 42 bytes take one block and 10 bytes of the next, and 82
  // take two and 18 bytes of a third. Case 3 has no salt, so it covers the branch of hkdf_sha256()
  // that leaves the salt parameter out.
  const std::vector<Case> cases{
      {1, repeat(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {2, counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {3, repeat(0x0b, 22), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    const auto okm = hkdf_sha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << "case " << c.number << ": " << okm.error();
    EXPECT_EQ(hex(okm->span()), c.okm) << "case " << c.number;
  }
}

TEST(HkdfSha256, OutputLengthBounds) {
  const auto ikm = repeat(0x0b, 22);
  const auto longest = hkdf_sha256(ikm, {}, {}, 255 * 32);
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->size(), 8160u);
  // A shorter output is a prefix of a longer one.
  const auto shorter = hkdf_sha256(ikm, {}, {}, 42);
  ASSERT_TRUE(shorter);
  // Holds because HKDF makes its blocks in order and the requested length only decides where the
  // output is cut.
  EXPECT_EQ(hex(longest->span().first(42)), hex(shorter->span()));
  // One byte over the limit must be refused, while a length of zero below is a success with an
  // empty buffer.
  EXPECT_FALSE(hkdf_sha256(ikm, {}, {}, 255 * 32 + 1));
  const auto none = hkdf_sha256(ikm, {}, {}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The byte fields are hex, so a 12-byte nonce is 24 digits. An empty string stands for an absent
// input.
struct GcmCase {
  int number;
  std::string_view key, nonce, plaintext, aad, ciphertext, tag;
};
// McGrew and Viega, "The Galois/Counter Mode of Operation", the 256-bit key
// cases with 96-bit nonces.
const std::array<GcmCase, 4> kGcmCases{{
    {13, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {14, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {15, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {16, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
}};

// Sealing is compared with the published ciphertext followed by its tag, and the sealed bytes are
// then opened again. Case 13 has no plaintext, so its sealed form is the 16-byte tag alone and it
// opens to an empty buffer.
TEST(Aes256Gcm, PublishedVectorsSealAndOpen) {
  for (const auto& c : kGcmCases) {
    const auto key = unhex(c.key), nonce = unhex(c.nonce), plaintext = unhex(c.plaintext),
               aad = unhex(c.aad);
    const auto sealed = aes256gcm_seal(key, nonce, plaintext, aad);
    ASSERT_TRUE(sealed) << "case " << c.number << ": " << sealed.error();
    EXPECT_EQ(hex(*sealed), std::string(c.ciphertext) + std::string(c.tag)) << "case " << c.number;
    const auto opened = aes256gcm_open(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened) << "case " << c.number << ": " << opened.error();
    EXPECT_EQ(hex(opened->span()), c.plaintext) << "case " << c.number;
  }
}

TEST(Aes256Gcm, AnyChangeFailsAuthentication) {
  // Index 3 is case 16, the one row with associated data. The test needs some, because it alters
  // the last byte and also leaves the data out.
  const auto& c = kGcmCases[3];
  const auto key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad);
  const auto sealed = unhex(std::string(c.ciphertext) + std::string(c.tag));
  // The ASSERT inside leaves only the lambda, so later checks still run after a failure. All
  // refusals must carry the same message, so the caller does not learn which input was wrong.
  auto expect_refused = [&](Bytes k, Bytes n, Bytes s, Bytes a, const std::string& what) {
    const auto opened = aes256gcm_open(k, n, s, a);
    ASSERT_FALSE(opened) << what;
    EXPECT_EQ(opened.error(), "authentication failed") << what;
  };
  // The sealed text is 60 bytes of ciphertext and 16 of tag. Offsets 0 and 30 fall in the
  // ciphertext, 60 and 75 are the first and last bytes of the tag.
  for (const std::size_t at : {std::size_t{0}, std::size_t{30}, sealed.size() - 16, sealed.size() - 1}) {
    auto changed = sealed;
    changed[at] ^= 0x01;
    expect_refused(key, nonce, changed, aad, "byte " + std::to_string(at) + " changed");
  }
  auto other_key = key;
  other_key[31] ^= 0x80;
  expect_refused(other_key, nonce, sealed, aad, "other key");
  auto other_nonce = nonce;
  other_nonce[0] ^= 0x01;
  expect_refused(key, other_nonce, sealed, aad, "other nonce");
  auto other_aad = aad;
  other_aad.back() ^= 0x01;
  expect_refused(key, nonce, sealed, other_aad, "other associated data");
  expect_refused(key, nonce, sealed, {}, "associated data left out");
  // With 75 bytes left, the last 16 still pass for a tag but start one byte early, so the
  // comparison fails. The 15-byte and empty inputs below are refused before any decryption.
  expect_refused(key, nonce, Bytes(sealed).first(sealed.size() - 1), aad, "tag cut short");
  expect_refused(key, nonce, Bytes(sealed).first(15), aad, "shorter than a tag");
  expect_refused(key, nonce, {}, aad, "empty input");
}

TEST(Aes256Gcm, RefusesWrongKeyAndNonceSizes) {
  const auto plaintext = text("secret");
  struct Case {
    std::size_t key, nonce;
  };
  // Pairs of key and nonce size, one of them wrong in each. The 16-byte key would suit AES-128,
  // yet must be refused.
  for (const auto& c : {Case{16, 12}, Case{31, 12}, Case{33, 12}, Case{0, 12}, Case{32, 0},
                        Case{32, 8}, Case{32, 16}}) {
    const auto key = repeat(1, c.key), nonce = repeat(2, c.nonce);
    EXPECT_FALSE(aes256gcm_seal(key, nonce, plaintext, {})) << c.key << "/" << c.nonce;
    EXPECT_FALSE(aes256gcm_open(key, nonce, repeat(0, 32), {})) << c.key << "/" << c.nonce;
  }
}

TEST(RandomBytes, FillsAndDiffers) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  // Two honest 32-byte draws agree with a chance of 1 in 2^256, so a match means the generator is
  // not working.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
  // An empty span is filled trivially: the loop does not run and the result is true.
  EXPECT_TRUE(random_bytes({}));
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_TRUE(constant_time_equal(text("abc"), text("abc")));
  EXPECT_FALSE(constant_time_equal(text("abc"), text("abd")));
  // "ab" is a prefix of "abc", so only the length check can tell them apart.
  EXPECT_FALSE(constant_time_equal(text("abc"), text("ab")));
  EXPECT_FALSE(constant_time_equal({}, text("a")));
}

}  // namespace
}  // namespace base::crypto
