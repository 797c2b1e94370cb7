// SHA-256 and AES-256-GCM against published vectors.

#include <gtest/gtest.h>

#include "cli/src/util/crypto.hpp"

namespace corvane::util {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a signed char of 0xce would be negative, and its shift would index
  // before the table. As unsigned, 0xce gives 12 and 14, hence "ce".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(Crypto, Sha256MatchesTheStandardVectors) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    auto digest = sha256(c.input);
    EXPECT_EQ(hex({reinterpret_cast<const char*>(digest.data()), digest.size()}), c.digest);
  }
}

TEST(Crypto, GcmMatchesTheZeroKeyVectorAndChecksTheTag) {
  // The all-zero key and nonce over 16 zero bytes.
  GcmKey key{};
  const std::string nonce(12, '\0');
  auto sealed = aes256gcm_seal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(sealed);
  // The 32 bytes are 16 of ciphertext followed by the 16-byte tag, so seal returns both in one
  // string and open takes them back that way.
  EXPECT_EQ(hex(*sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(aes256gcm_open(key, nonce, *sealed).value_or("?"), std::string(16, '\0'));
  std::string flipped = *sealed;
  // The last byte belongs to the tag, so the ciphertext is intact here and the refusal comes from
  // the tag check.
  flipped.back() ^= 1;
  EXPECT_FALSE(aes256gcm_open(key, nonce, flipped));
  key[0] = 1;
  EXPECT_FALSE(aes256gcm_open(key, nonce, *sealed));
  EXPECT_EQ(random_bytes(12).value_or("").size(), 12u);
}

}  // namespace
}  // namespace corvane::util
