#include "cli/src/util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

using namespace std::string_literals;

struct TrimCase {
  std::string input;
  std::string ascii;    // trim(input)
  std::string line;     // trim(input, " \t\r\n"): what header lines keep
  std::string unicode;  // trim_unicode(input)
};

TEST(Text, EachTrimTakesOffOnlyItsOwnSet) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "\v\f", ""},
      {"a", "a", "a", "a"},
      {"  a b  ", "a b", "a b", "a b"},
      {"\r\nvalue\r\n", "value", "value", "value"},
      {"\fv\v", "v", "\fv\v", "v"},
      // NUL and the other controls are no white space.
      {"\0a\0"s, "\0a\0"s, "\0a\0"s, "\0a\0"s},
      {"\x1c" "a\x1f", "\x1c" "a\x1f", "\x1c" "a\x1f", "\x1c" "a\x1f"},
      // U+00A0, U+0085, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
      {"\xC2\xA0" "a\xC2\x85", "\xC2\xA0" "a\xC2\x85", "\xC2\xA0" "a\xC2\x85", "a"},
      {"\xE1\x9A\x80\xE2\x80\x80" "a\xE2\x80\x8A", "\xE1\x9A\x80\xE2\x80\x80" "a\xE2\x80\x8A",
       "\xE1\x9A\x80\xE2\x80\x80" "a\xE2\x80\x8A", "a"},
      {"\xE2\x80\xA8\xE2\x80\xA9 a \xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "\xE2\x80\xA8\xE2\x80\xA9 a \xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "\xE2\x80\xA8\xE2\x80\xA9 a \xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "a"},
      // Not white space: U+200B (zero width space), U+FEFF, U+180E.
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF",
       "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},
      // Ill-formed bytes stay, and so does the space inside them.
      {"\xC2 a", "\xC2 a", "\xC2 a", "\xC2 a"},
      {" \xE2\x80", "\xE2\x80", "\xE2\x80", "\xE2\x80"},
      {"\xE2\x80\xE2\x80\x80", "\xE2\x80\xE2\x80\x80", "\xE2\x80\xE2\x80\x80", "\xE2\x80"},
      {"a\xA0", "a\xA0", "a\xA0", "a\xA0"},
      {"\xE2\x80" "0", "\xE2\x80" "0", "\xE2\x80" "0", "\xE2\x80" "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(trim(c.input), c.ascii);
    EXPECT_EQ(trim(c.input, " \t\r\n"), c.line);
    EXPECT_EQ(trim_unicode(c.input), c.unicode);
  }
}

TEST(Text, TrimReturnsAViewIntoItsInput) {
  const std::string text = "  ab  ";
  const std::string_view kept = trim(text);
  EXPECT_EQ(kept.data(), text.data() + 2);
  EXPECT_EQ(trim_unicode(text).data(), text.data() + 2);
}

struct CaseCase {
  std::string a, b;
  bool equal;
};

TEST(Text, AsciiCaseFoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("Content-TYPE: A@Z[`z{"), "content-type: a@z[`z{");
  EXPECT_EQ(ascii_lower("\xC3\x84\xC3\xA4 \xC4\xB0"), "\xC3\x84\xC3\xA4 \xC4\xB0");
  EXPECT_EQ(ascii_lower("\xC4" "B\xD6"), "\xC4" "b\xD6");
  EXPECT_EQ(ascii_lower(""), "");
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    EXPECT_EQ(ascii_lower(byte), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : byte) << c;
  }

  const CaseCase cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"COOKIE", "cookie", true},
      {"cookie", "cookies", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},
      {"\xC4", "\xE4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
TEST(Text, ValidUtf8ReplacesEachIllFormedSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                          // cut short
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // a surrogate, byte by byte
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << text;
}

}  // namespace corvane::util
