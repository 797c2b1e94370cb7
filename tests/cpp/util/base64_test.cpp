/*
 * Checks the base64 encoder and decoder against fixed pairs in both directions, and checks that
 * the decoder accepts only the canonical spelling of a byte string.
 */
#include "cli/src/util/base64.hpp"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

TEST(DecodeBase64, DecodesCanonicalText) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"JVBERi0=", "%PDF-"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_base64(text), bytes) << text;
}

TEST(EncodeBase64, PadsAndReadsBack) {
  // The two zero bytes need the constructor that takes a length, because a plain literal would end
  // at the first one. Their 16 bits fill three characters, and one pad completes the group.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"u:p", "dTpw"}, {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  }
}

TEST(DecodeBase64, RefusesWhatIsNotCanonical) {
  // In "Zh==" the two characters carry 12 bits, 01100110 0001: the first eight are "f", and the
  // four left over must be zero, as they are in "Zg==".
  const char* cases[] = {
      "Zg",        // no padding
      "Zg=",       // short
      "Zh==",      // bits left after the last byte
      "Zm9=",      // the same with one pad
      "Z===",      // too much padding
      "Zg==Zg==",  // padding inside
      "Zm9v\n",    // outside the alphabet
      "Zm-v",      // URL alphabet
  };
  for (const char* text : cases) EXPECT_FALSE(decode_base64(text).has_value()) << text;
}

TEST(EncodeBase64, PadsAndRoundTrips) {
  const std::pair<std::string, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"%PDF-", "JVBERi0="}, {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode_base64(bytes), text);
    // Decoding the expected text, not the encoder's output, keeps the two directions independent.
    EXPECT_EQ(decode_base64(text), bytes);
  }
}

}  // namespace
}  // namespace corvane::util
