#pragma once
// Strict streaming JSON reader over text, with the reader's failure texts and
// positions ("{} at line {} column {}": line from 1, column of the last byte
// consumed on that line). Records read from text drive it through the
// templates of json.hpp; generic values are built in place, never copied.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::json {

using Json = nlohmann::json;

namespace detail {

// The first byte from `k` that needs attention inside a string: a quote, a
// backslash or a control character, or (when `high` is set) a byte of 0x80
// or more; `size` when there is none. Eight bytes at a time: the lowest
// flagged byte of each test below is exact.
template <bool high>
inline std::size_t find_attention(const unsigned char* bytes, std::size_t k, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto has_byte = [](std::uint64_t w, std::uint64_t b) { return ((w ^ b) - ones) & ~(w ^ b) & highs; };
  while (size - k >= 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + k, 8);
    std::uint64_t attention = ((w - 0x20 * ones) & ~w & highs) | has_byte(w, '"' * ones) | has_byte(w, '\\' * ones);
    if constexpr (high) attention |= w & highs;
    if (attention) return k + static_cast<std::size_t>(__builtin_ctzll(attention)) / 8;
    k += 8;
  }
  for (; k < size; ++k) {
    unsigned char c = bytes[k];
    if (c == '"' || c == '\\' || c < 0x20 || (high && c >= 0x80)) return k;
  }
  return size;
}

// Length of the valid UTF-8 sequence at `p` (lead byte >= 0x80), 0 if invalid.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

}  // namespace detail

// A number as the reader classifies it: non-negative integers are unsigned,
// negative ones signed, anything with a fraction or exponent (and "-0") float.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How values that are read but not kept (unknown members, Ignored) are checked.
enum class Skip {
  syntax,  // their syntax only
  full,    // as strictly as kept values: escapes decoded, UTF-8 and number ranges checked
};

class TextReader {
 public:
  explicit TextReader(std::string_view text, Skip skip = Skip::syntax) : text_(text), skip_(skip) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  int peek_ws() {
    if (index_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c > ' ') return c;
    }
    return skip_ws();
  }
  void eat() { ++index_; }
  // Offset of the next byte in the text, and the text's length.
  std::size_t position() const { return index_; }
  std::size_t length() const { return text_.size(); }
  // Back to an earlier position, before any failure.
  void rewind(std::size_t position) { index_ = position; }

  // Generic value into `out` (nullptr: checked and skipped).
  bool value(Json* out);
  // After an opening quote: the string's text, borrowed from the input when
  // it has no escapes, else decoded into `scratch`.
  bool string(std::string& scratch, std::string_view& out) {
    // Plain ASCII up to the closing quote, the common case, is borrowed here.
    auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t k = detail::find_attention<true>(bytes, index_, text_.size());
    if (k < text_.size() && bytes[k] == '"') {
      out = text_.substr(index_, k - index_);
      index_ = k + 1;
      return true;
    }
    return string_slow(scratch, out);
  }
  // The rest of `null`, `true` or `false` after its first letter.
  bool ident(std::string_view rest);
  // A number at the current position (after its "-" when !positive).
  bool number(bool positive, Number* out);

  // Objects and arrays, as records and lists walk them.
  bool enter();  // nesting limit, before the bracket is eaten
  void leave() { ++depth_left_; }
  // 1 when another element follows, 0 at "]", -1 on a failure.
  int next_element(bool& first);
  // 1 when a key follows (its opening quote not yet eaten), 0 at "}", -1 on a failure.
  int next_key(bool& first);
  bool colon();
  bool end_seq();
  bool end_map();
  // Inside a list, at the start of an element: how many elements are left,
  // counted by a scan of its brackets and strings that checks nothing else
  // (a hint for sizing); 0 when the list does not close, and once the scans
  // of one text have covered it twice (unclosed nested lists would make
  // them quadratic).
  std::size_t elements_left();
  // Only white space may follow the value.
  bool end();

  // The wrong-kind failure for the value at the current position, reading
  // scalars to describe them ("invalid type: {}, expected {}").
  bool invalid_type(std::string_view expected);
  // A failure positioned where reading stands now.
  bool fail_here(std::string message);
  // A failure whose position is fixed later, when the enclosing record or
  // value read returns (missing, duplicate and length failures).
  bool fail_later(std::string message);
  void fix_position();

  bool failed() const { return !error_.empty(); }
  std::string take_error() { return std::move(error_); }

 private:
  enum class Code {
    EofList, EofObject, EofString, EofValue, ExpectedColon, ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd, ExpectedIdent, ExpectedValue, InvalidEscape, InvalidNumber,
    NumberOutOfRange, InvalidUnicode, ControlCharacter, KeyMustBeString,
    LoneLeadingSurrogate, TrailingComma, TrailingCharacters, UnexpectedEndOfHexEscape,
    RecursionLimit,
  };
  int skip_ws();
  bool string_slow(std::string& scratch, std::string_view& out);
  // A string with escapes, well formed, decoded in one pass into `scratch`
  // sized for it; false, with nothing read, for anything else, which the
  // byte-wise reading of string_slow then reads or reports.
  bool string_at_once(std::string& scratch, std::string_view& out);
  bool syntax(Code code);       // positioned at the current index
  bool syntax_peek(Code code);  // positioned at the next byte
  bool set_error(std::string message, std::size_t index);
  bool hex_escape(std::uint16_t& out);
  bool escape(std::string& out, bool build);
  bool unicode_escape(std::string& out, bool build);
  bool array(Json* out);
  bool object(Json* out);
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }

  std::string_view text_;
  Skip skip_;
  std::size_t index_ = 0;
  int depth_left_ = 512;
  std::string error_;
  bool positioned_ = true;
  std::size_t scanned_ = 0;  // bytes the element counts have read
};

// Called for every member and element: defined here to be inlined.
inline int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c < 0) return syntax_peek(Code::EofList), -1;
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return syntax_peek(Code::ExpectedListCommaOrEnd), -1;
  eat();
  c = peek_ws();
  if (c == ']') return syntax_peek(Code::TrailingComma), -1;
  if (c < 0) return syntax_peek(Code::EofValue), -1;
  return 1;
}

inline int TextReader::next_key(bool& first) {
  int c = peek_ws();
  if (c < 0) return syntax_peek(Code::EofObject), -1;
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c != '"') return syntax_peek(Code::KeyMustBeString), -1;
    return 1;
  }
  if (c != ',') return syntax_peek(Code::ExpectedObjectCommaOrEnd), -1;
  eat();
  c = peek_ws();
  if (c == '"') return 1;
  if (c == '}') return syntax_peek(Code::TrailingComma), -1;
  if (c < 0) return syntax_peek(Code::EofValue), -1;
  return syntax_peek(Code::KeyMustBeString), -1;
}

inline bool TextReader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return syntax_peek(c < 0 ? Code::EofObject : Code::ExpectedColon);
}

}  // namespace corvane::json
