/*
 * Reads JSON text by recursive descent, moving one index through the text to build Json values,
 * check values that are not kept, or report why a typed reader cannot use what it found. The value
 * reader picks a branch by the first byte, and arrays and objects call it back for what they hold.
 * The first failure recorded stays; a failure recorded without a position gets one later, from
 * wherever the index then stands. Strings with escapes are first decoded in one go, and read again
 * step by step if that does not work out. Counting the elements left in a list looks ahead without
 * moving the index.
 */
#include "cli/src/util/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/src/util/json.hpp"

namespace corvane::json {
namespace {

// The code is used as an index without a check, so the texts must stand in the order of the values
// of Code; a new code needs its text at the same place.
const char* code_text(int code) {
  static constexpr const char* texts[] = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  return texts[code];
}

// Takes an int so that the -1 of a peek at the end of the text is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 of `cp` written at `to`; the end of what was written.
char* put_utf8(char* to, std::uint32_t cp) {
  // Example: 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not refused
  // here, so callers must have paired or rejected them; up to four bytes must be free at `to`.
  if (cp < 0x80) {
    *to++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *to++ = static_cast<char>(0xC0 | (cp >> 6));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (cp >> 12));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (cp >> 18));
    *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return to;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  char encoded[4];
  out.append(encoded, put_utf8(encoded, cp));
}

// Bit k set where bytes[k] (of 64) equals `c`.
std::uint64_t byte_mask(const unsigned char* bytes, unsigned char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    // Widened to 64 bits before the shift, since the later groups move by 32 and 48 places.
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(bytes[k] == c) << k;
  return mask;
#endif
}

// Bit k set where bytes[k] (of 64) is one of the two brackets `c` stands for
// ('{' for "[{", '}' for "]}"): the brackets differ from their curly twins in
// bit 0x20 only.
std::uint64_t bracket_mask(const unsigned char* bytes, unsigned char c) {
#if defined(__SSE2__)
  // Setting bit 0x20 turns '[' (0x5B) into '{' (0x7B) and ']' (0x5D) into '}' (0x7D), so one
  // comparison finds both. `c` must be the curly one, which already has that bit.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  const __m128i case_bit = _mm_set1_epi8(0x20);
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k)), case_bit);
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>((bytes[k] | 0x20) == c) << k;
  return mask;
#endif
}

// Bits of the bytes escaped by a backslash; `carry` says whether the first
// byte of the block is escaped by the last of the block before.
std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  // A backslash that is itself escaped by the block before starts no escape of its own.
  backslash &= ~carry;
  std::uint64_t follows = (backslash << 1) | carry;
  // Runs of backslashes that begin at an odd bit. Adding them to the mask carries through the
  // whole run, which tells apart runs by the parity of their start without a loop.
  std::uint64_t odd_starts = backslash & ~even & ~follows;
  std::uint64_t even_run_ends;
  // The sum overflows just when a run from an odd bit reaches bit 63. Such a run has odd length,
  // so its last backslash escapes the first byte of the next block.
  carry = __builtin_add_overflow(odd_starts, backslash, &even_run_ends) ? 1 : 0;
  // Example: backslashes at bits 0 to 2 and a quote at bit 3 give follows = 1110 and a result of
  // 1010: the second backslash and the quote are escaped, the third backslash is not.
  return (even ^ (even_run_ends << 1)) & follows;
}

// Each bit the parity of the bits up to and including it.
std::uint64_t prefix_xor(std::uint64_t x) {
  // Doubling shifts cover all 64 bits in six steps. Example: quotes at bits 2 and 5 give ones at
  // bits 2, 3 and 4, so the opening quote counts as inside the string and the closing one does
  // not.
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

// Counts the elements from the index to the bracket that closes the current list, as one plus the
// commas at depth 0. The index must stand outside a string with an element still to come. Returns
// 0 when there is no closing bracket or the scanning allowance is spent. The kinds of brackets are
// not matched against each other, so the count is only good for sizing.
std::size_t TextReader::elements_left() {
  // Each scan may run to the end of the text, so nested lists could make the total quadratic.
  // Stopping once twice the text has been scanned keeps the sum below three times its length.
  if (scanned_ >= 2 * text_.size()) return 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t count = 1;
  std::size_t depth = 0;
  std::uint64_t escape_carry = 0;
  std::uint64_t in_string = 0;  // all ones when the block before ended inside a string
  unsigned char tail[64];
  for (std::size_t at = index_; at < text_.size(); at += 64) {
    const unsigned char* block = bytes + at;
    if (text_.size() - at < 64) {
      // The last block is copied out and padded so that no load goes past the text; zero bytes
      // match none of the quotes, backslashes, brackets or commas looked for.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, text_.size() - at);
      block = tail;
    }
    // Must run for each block, in order, because it also updates escape_carry for the next one.
    std::uint64_t quotes = byte_mask(block, '"') & ~escaped_bytes(byte_mask(block, '\\'), escape_carry);
    std::uint64_t strings = prefix_xor(quotes) ^ in_string;
    // The arithmetic shift spreads the top bit over the word: all ones if the block ends inside a
    // string, which flips the parity of the next block.
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    std::uint64_t opens = bracket_mask(block, '{') & ~strings;
    std::uint64_t closes = bracket_mask(block, '}') & ~strings;
    std::uint64_t commas = byte_mask(block, ',') & ~strings;
    // Between two brackets the depth holds: the commas there count at once.
    for (std::uint64_t brackets = opens | closes; brackets; brackets &= brackets - 1) {
      std::uint64_t bit = brackets & (0 - brackets);
      // Commas before this bracket belong to the depth in force before it. They count only at
      // depth 0, and are then dropped either way. Example: in `1,[2,3],4]` the first and third
      // commas count, the inner one does not, and the result is 3.
      if (depth == 0) count += static_cast<std::size_t>(__builtin_popcountll(commas & (bit - 1)));
      commas &= ~(bit - 1);
      if (opens & bit) {
        ++depth;
      } else {
        // A closing bracket at depth 0 ends the list itself.
        if (depth == 0) {
          scanned_ += std::min(at + 64, text_.size()) - index_;
          return count;
        }
        --depth;
      }
    }
    // What is left are the commas after the last bracket of the block.
    if (depth == 0) count += static_cast<std::size_t>(__builtin_popcountll(commas));
  }
  scanned_ += text_.size() - index_;
  return 0;
}

int TextReader::skip_ws() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    // Goes through unsigned char so that a byte from 0x80 up is not negative and cannot be taken
    // for the end of the text, -1. The byte is looked at, not consumed.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// Always returns false, so that callers can fail with `return set_error(...)`. A message already
// present is kept, which is why code may go on to try a closing bracket after a failure.
bool TextReader::set_error(std::string message, std::size_t index) {
  if (!error_.empty()) return false;
  std::string_view before = text_.substr(0, index);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) line += text_[k] == '\n';
  error_ = fmt::format("{} at line {} column {}", message, line, index - line_start);
  positioned_ = true;
  return false;
}

// For failures at a byte already consumed: the index is past it, so the column includes it.
bool TextReader::syntax(Code code) { return set_error(code_text(static_cast<int>(code)), index_); }

// For failures at a byte only looked at: one is added to include it, but never past the end of the
// text.
bool TextReader::syntax_peek(Code code) {
  return set_error(code_text(static_cast<int>(code)), std::min(index_ + 1, text_.size()));
}

bool TextReader::fail_here(std::string message) { return set_error(std::move(message), index_); }

// Keeps the message without a position, for failures whose place is only settled once the reader
// has moved on, such as a missing field after the closing bracket.
bool TextReader::fail_later(std::string message) {
  if (!error_.empty()) return false;
  error_ = std::move(message);
  positioned_ = false;
  return false;
}

void TextReader::fix_position() {
  if (positioned_ || error_.empty()) return;
  std::string message = std::move(error_);
  // Must be empty first, or set_error would keep the old state and drop the position.
  error_.clear();
  set_error(std::move(message), index_);
}

// The caller has consumed the first letter and passes the rest. What follows the word is not
// checked here, so `nullx` fails only when the next token is read.
bool TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return syntax(Code::EofValue);
    char c = text_[index_++];
    if (c != expected) return syntax(Code::ExpectedIdent);
  }
  return true;
}

// For a negative number the caller has consumed the minus and passes positive = false; `start`
// steps back over it so that the conversion below sees the sign. A null `out` checks the syntax
// alone.
bool TextReader::number(bool positive, Number* out) {
  std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return syntax(Code::EofValue);
  char first = text_[index_++];
  std::uint64_t significand = 0;
  bool too_long = false;
  if (first == '0') {
    // A zero may not be followed by another digit, so `01` fails.
    if (is_digit(peek())) return syntax_peek(Code::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Tests before multiplying. With 1844674407370955161 read so far, a digit 5 still fits (the
      // largest 64-bit value) and a 6 does not. The remaining digits are then only passed over,
      // and the number becomes a float.
      if (!too_long && significand > (UINT64_MAX - digit) / 10) too_long = true;
      if (!too_long) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return syntax(Code::InvalidNumber);
  }
  bool is_float = too_long;
  if (peek() == '.') {
    ++index_;
    std::size_t digits = index_;
    while (is_digit(peek())) ++index_;
    if (index_ == digits) return syntax_peek(peek() < 0 ? Code::EofValue : Code::InvalidNumber);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ >= text_.size()) return syntax(Code::EofValue);
    if (!is_digit(text_[index_++])) return syntax(Code::InvalidNumber);
    while (is_digit(peek())) ++index_;
    is_float = true;
  }
  // Without a conversion there is no range check: `1e999` passes here.
  if (!out) return true;
  if (!is_float) {
    if (positive) {
      *out = {Number::Kind::Unsigned, significand, 0, 0};
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      *out = {Number::Kind::Float, 0, 0, -static_cast<double>(significand)};
    } else {
      *out = {Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - significand), 0};
    }
    return true;
  }
  const char* begin = text_.data() + start;
  const char* end = text_.data() + index_;
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // This error covers both too large and too small. strtod tells them apart: `1e400` gives
  // infinity and fails, `1e-400` gives 0 and is kept. The copy supplies the terminating zero that
  // strtod needs.
  if (ec == std::errc::result_out_of_range) {
    value = std::strtod(std::string(begin, end).c_str(), nullptr);  // underflow rounds toward 0
    if (std::isinf(value)) return syntax(Code::NumberOutOfRange);
  } else if (ec != std::errc() || ptr != end) {
    return syntax(Code::InvalidNumber);
  }
  *out = {Number::Kind::Float, 0, 0, value};
  return true;
}

bool TextReader::hex_escape(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    // Moves to the end so that the failure is placed there, not at the start of the digits.
    index_ = text_.size();
    return syntax(Code::EofString);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int digit = hex_value(text_[index_ + k]);
    valid = valid && digit >= 0;
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  // All four digits are consumed before a bad one is reported, so the position lies after the
  // group.
  index_ += 4;
  if (!valid) return syntax(Code::InvalidEscape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool TextReader::unicode_escape(std::string& out, bool build) {
  std::uint16_t n;
  if (!hex_escape(n)) return false;
  if (!build) return true;  // skipped values only need the syntax
  if (n >= 0xDC00 && n <= 0xDFFF) return syntax(Code::LoneLeadingSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  if (index_ >= text_.size()) return syntax(Code::EofString);
  if (text_[index_] != '\\') {
    // Consumes the unexpected byte so that the reported column includes it.
    ++index_;
    return syntax(Code::UnexpectedEndOfHexEscape);
  }
  ++index_;
  if (index_ >= text_.size()) return syntax(Code::EofString);
  if (text_[index_] != 'u') {
    ++index_;
    return syntax(Code::UnexpectedEndOfHexEscape);
  }
  ++index_;
  std::uint16_t low;
  if (!hex_escape(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return syntax(Code::LoneLeadingSurrogate);
  // Each half gives ten bits. Example: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, plus
  // 0x10000 = 0x1F600.
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (low - 0xDC00u)));
  return true;
}

namespace {

// The character of a one-letter escape (`n` of "\\n"), or 0 for none.
constexpr char simple_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    // Zero can stand for none because no one-letter escape yields a NUL.
    default: return 0;
  }
}

}  // namespace

// The backslash must already be consumed. With build false `out` is left untouched.
bool TextReader::escape(std::string& out, bool build) {
  if (index_ >= text_.size()) return syntax(Code::EofString);
  const char c = text_[index_++];
  if (c == 'u') return unicode_escape(out, build);
  const char decoded = simple_escape(c);
  if (!decoded) return syntax(Code::InvalidEscape);
  if (build) out.push_back(decoded);
  return true;
}

namespace {

// Each byte's value as a hex digit, or -1.
constexpr auto kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) digits[c] = static_cast<std::int8_t>(hex_value(static_cast<char>(c)));
  return digits;
}();

// The UTF-8 of the escape at bytes[k] (a backslash, with [k, end) inside one
// string) written at `to`; the bytes it took, or 0 when it is no valid escape.
std::size_t decode_escape(const unsigned char* bytes, std::size_t k, std::size_t end, char*& to) {
  auto unit_at = [&](std::size_t at) {
    if (end - at < 6 || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
    const int d0 = kHexDigits[bytes[at + 2]], d1 = kHexDigits[bytes[at + 3]];
    const int d2 = kHexDigits[bytes[at + 4]], d3 = kHexDigits[bytes[at + 5]];
    return (d0 | d1 | d2 | d3) < 0 ? -1 : d0 << 12 | d1 << 8 | d2 << 4 | d3;
  };
  if (bytes[k + 1] == 'u') {  // the browser's escape for every character outside ASCII
    int unit = unit_at(k);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return 0;
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    std::size_t taken = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = unit_at(k + 6);
      // Also catches the -1 of a missing second escape.
      if (low < 0xDC00 || low > 0xDFFF) return 0;
      cp = 0x10000 + ((cp - 0xD800) << 10 | static_cast<std::uint32_t>(low - 0xDC00));
      taken = 12;
    }
    to = put_utf8(to, cp);
    return taken;
  }
  const char simple = simple_escape(static_cast<char>(bytes[k + 1]));
  if (!simple) return 0;
  *to++ = simple;
  return 2;
}

}  // namespace

// Finds the closing quote first, then decodes into a buffer sized once. A false result is not a
// failure: no error is recorded and the index has not moved, so the caller can read the string
// again from its start. The scratch contents may have changed.
bool TextReader::string_at_once(std::string& scratch, std::string_view& out) {
  auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t start = index_;
  std::size_t end = start;
  bool escaped = false;
  for (;;) {
    if (end >= text_.size()) return false;
    if (bytes[end] != '\\') {  // escapes often follow one another: no search then
      end = detail::find_attention<false>(bytes, end, text_.size());
      if (end >= text_.size() || bytes[end] < 0x20) return false;
      if (bytes[end] == '"') break;
    }
    if (text_.size() - end < 2) return false;
    // The escape's bytes: a valid one holds no quote, and an invalid one
    // fails the decoding below, wherever this scan then ended.
    const std::size_t length = bytes[end + 1] == 'u' ? 6 : 2;
    if (text_.size() - end < length) return false;
    escaped = true;
    end += length;
  }
  // A string without escapes needs no copy; the step-by-step reader returns a view of the text for
  // it.
  if (!escaped) return false;
  // Decoded, the text is never longer: an escape takes more bytes than it gives.
  bool valid = true;
  // Sized for the raw length: a pair of surrogate escapes, for instance, takes 12 bytes and gives
  // 4. The callback returns the length really written.
  scratch.resize_and_overwrite(end - start, [&](char* to, std::size_t) {
    char* const first = to;
    std::size_t k = start;
    while (k < end) {
      std::size_t taken;
      if (bytes[k] == '\\') {
        taken = decode_escape(bytes, k, end, to);
      } else if (bytes[k] >= 0x80) {
        taken = detail::utf8_sequence(bytes + k, bytes + end);
        std::memcpy(to, bytes + k, taken);
        to += taken;
      } else {
        taken = detail::find_attention<true>(bytes, k, end) - k;  // plain ASCII up to the next escape
        std::memcpy(to, bytes + k, taken);
        to += taken;
      }
      // Zero marks a bad escape or bad UTF-8; stopping here also keeps the loop from standing
      // still.
      if (!taken) {
        valid = false;
        break;
      }
      k += taken;
    }
    return valid ? static_cast<std::size_t>(to - first) : 0;
  });
  if (!valid) return false;
  index_ = end + 1;
  out = scratch;
  return true;
}

// Reads from just after the opening quote to just past the closing one. Without escapes `out` is a
// view into the text, otherwise into `scratch`, so it lives only as long as that buffer; callers
// compare data pointers to see whether a copy is still due.
bool TextReader::string_slow(std::string& scratch, std::string_view& out) {
  if (string_at_once(scratch, out)) return true;
  scratch.clear();
  bool escaped = false;
  bool bad_utf8 = false;
  std::size_t start = index_;
  auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  for (;;) {
    std::size_t k = detail::find_attention<true>(bytes, index_, text_.size());
    while (k < text_.size() && bytes[k] >= 0x80) {
      std::size_t n = detail::utf8_sequence(bytes + k, bytes + text_.size());
      // Bad UTF-8 is only noted and one byte skipped. It is reported after the closing quote, so a
      // control character, bad escape or missing quote in the same string takes precedence.
      bad_utf8 = bad_utf8 || n == 0;
      k = detail::find_attention<true>(bytes, k + (n == 0 ? 1 : n), text_.size());
    }
    if (escaped) scratch.append(text_.data() + index_, k - index_);
    index_ = k;
    if (index_ >= text_.size()) return syntax(Code::EofString);
    char c = text_[index_++];
    if (c == '"') break;
    if (c != '\\') return syntax(Code::ControlCharacter);
    if (!escaped) {
      // The first escape ends the copy-free reading: all text before the backslash moves to
      // scratch, and later runs are appended to it.
      scratch.assign(text_.data() + start, index_ - 1 - start);
      escaped = true;
    }
    if (!escape(scratch, true)) return false;
  }
  if (bad_utf8) return syntax(Code::InvalidUnicode);
  out = escaped ? std::string_view(scratch) : text_.substr(start, index_ - 1 - start);
  return true;
}

bool TextReader::enter() {
  if (--depth_left_ == 0) {
    // Undone on refusal because callers do not call leave() when enter() fails.
    ++depth_left_;
    return syntax_peek(Code::RecursionLimit);
  }
  return true;
}

bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    // The comma is consumed to see what follows: `[1,2,]` read as two members is a trailing comma,
    // `[1,2,3]` has trailing characters.
    return syntax_peek(peek_ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
  }
  return syntax_peek(c < 0 ? Code::EofList : Code::TrailingCharacters);
}

bool TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return syntax_peek(Code::TrailingComma);
  return syntax_peek(c < 0 ? Code::EofObject : Code::TrailingCharacters);
}

bool TextReader::end() { return peek_ws() < 0 || syntax_peek(Code::TrailingCharacters); }

// Reads from the opening bracket through the closing one; a null `out` only checks. On failure
// `out` may hold the elements read so far.
bool TextReader::array(Json* out) {
  if (!enter()) return false;
  eat();
  Json::array_t* elements = nullptr;
  if (out) {
    *out = Json::array();
    elements = &out->get_ref<Json::array_t&>();
  }
  bool first = true;
  bool ok;
  for (;;) {
    int next = next_element(first);
    // Zero means the closing bracket is next, a negative result that a failure is recorded.
    if (next <= 0) {
      ok = next == 0;
      break;
    }
    // The reference to the new element is used only for this call, before the list can grow again.
    if (!value(elements ? &elements->emplace_back() : nullptr)) {
      ok = false;
      break;
    }
  }
  leave();
  if (ok) eat();  // the "]"
  return ok;
}

bool TextReader::object(Json* out) {
  if (!enter()) return false;
  eat();
  Json::object_t* members = nullptr;
  if (out) {
    *out = Json::object();
    members = &out->get_ref<Json::object_t&>();
  }
  std::string scratch;
  bool first = true;
  bool ok;
  for (;;) {
    int next = next_key(first);
    if (next <= 0) {
      ok = next == 0;
      break;
    }
    eat();
    std::string_view key;
    if (!string(scratch, key) || !colon()) {
      ok = false;
      break;
    }
    Json* slot = nullptr;
    if (members) {
      auto [it, inserted] = members->try_emplace(std::string(key));
      // Clears what the earlier occurrence stored before its slot is read into again. Typed
      // records differ: there a repeated member fails.
      if (!inserted) it->second = nullptr;  // a repeated key: the last one wins
      slot = &it->second;
    }
    if (!value(slot)) {
      ok = false;
      break;
    }
  }
  leave();
  if (ok) eat();  // the "}"
  return ok;
}

// Reads one value after any white space; a null `out` checks it without keeping it. Nesting runs
// through array and object, whose enter() bounds the recursion.
bool TextReader::value(Json* out) {
  int c = peek_ws();
  switch (c) {
    case -1:
      return syntax_peek(Code::EofValue);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      if (out) *out = nullptr;
      return true;
    case 't':
    case 'f':
      eat();
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      if (out) *out = c == 't';
      return true;
    case '"': {
      eat();
      // Full checking decodes into a throwaway buffer, so lone surrogates and bad UTF-8 fail even
      // in values that are not kept.
      if (!out && skip_ == Skip::full) {
        std::string scratch;
        std::string_view view;
        return string(scratch, view);
      }
      if (!out) {
        // Checked like a kept string, but escapes are only validated for syntax.
        std::string ignored;
        for (;;) {
          index_ = detail::find_attention<false>(reinterpret_cast<const unsigned char*>(text_.data()), index_, text_.size());
          if (index_ >= text_.size()) return syntax(Code::EofString);
          char s = text_[index_++];
          if (s == '"') return true;
          if (s != '\\') return syntax(Code::ControlCharacter);
          if (!escape(ignored, false)) return false;
        }
      }
      std::string text;
      std::string_view view;
      if (!string(text, view)) return false;
      // Copies only when the view points into the input; an escaped string has already been
      // decoded into `text`.
      if (view.data() != text.data()) text.assign(view);
      *out = std::move(text);
      return true;
    }
    case '[':
      return array(out);
    case '{':
      return object(out);
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') eat();
        Number n;
        // Converting even an unkept number under full checking makes one like `1e999` fail as out
        // of range; syntax checking lets it pass.
        if (!number(c != '-', out || skip_ == Skip::full ? &n : nullptr)) return false;
        if (out) {
          if (n.kind == Number::Kind::Unsigned) *out = n.u;
          else if (n.kind == Number::Kind::Signed) *out = n.i;
          else *out = n.f;
        }
        return true;
      }
      return syntax_peek(Code::ExpectedValue);
  }
}

// Names the value found and always returns false. Scalars are read whole first, so broken syntax
// inside one is reported instead of the type. Example: `5` where a string is expected fails after
// the digit, at column 1.
bool TextReader::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case -1:
      return syntax_peek(Code::EofValue);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
    case 'f':
      eat();
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      eat();
      std::string scratch;
      std::string_view text;
      if (!string(scratch, text)) return false;
      found = describe(Json(std::string(text)));
      break;
    }
    // Lists and objects are named by their bracket alone and not consumed, so the position is just
    // before it.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return syntax_peek(Code::ExpectedValue);
      if (c == '-') eat();
      Number n;
      if (!number(c != '-', &n)) return false;
      found = describe(n);
    }
  }
  return fail_here(json::invalid_type(found, expected));
}

}  // namespace corvane::json
