/*
 * Looks up members of JSON values, writes values as text, and words the messages that describe a
 * value or say why it does not fit. Compact output walks containers itself and copies strings in
 * runs, sharing one output string with nlohmann's serializer, which handles the remaining values
 * and strings with invalid UTF-8. Pretty output is left wholly to that serializer. The describe
 * functions turn a value into a short phrase, with format_float and quote laying out numbers and
 * strings, and such phrases fit the `found` argument of the message builders.
 */
#include "cli/src/util/json.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace corvane::json {

Result<Json> parse(std::string_view text) { return from_text<Json>(text); }

// Null means that value is not an object or lacks the key; a key whose value is JSON null still
// gives a pointer. The pointer refers into value and is good only while value is alive and
// unchanged.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A missing key and a member of another type both give null, so callers cannot tell them apart
// here.
const std::string* text_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

namespace {

using Writer = nlohmann::detail::serializer<Json>;

// The escape nlohmann's serializer writes for a quote, a backslash or a
// control character.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// The string quoted as the serializer quotes valid UTF-8, copied a run of
// plain bytes at a time; false, with nothing written, when it holds invalid
// UTF-8, whose replacements only the serializer writes.
bool append_quoted(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The length to return to if invalid UTF-8 turns up after part of the string has been written.
  const std::size_t mark = out.size();
  // Room for the text and its two quotes; escapes may still grow the string.
  out.reserve(mark + text.size() + 2);
  out.push_back('"');
  std::size_t k = 0;
  while (k < text.size()) {
    // The loop relies on this stopping at the end, at a byte to escape, or at a byte of 0x80 and
    // above. For a, a quote and é (61 22 C3 A9) it stops at 1: the a is copied and the quote
    // escaped. The next round starts at 2, accepts C3 A9 as one sequence and copies both bytes
    // unchanged.
    std::size_t plain = detail::find_attention<true>(bytes, k, text.size());
    while (plain < text.size() && bytes[plain] >= 0x80) {
      do {  // a run of characters outside ASCII, checked one after another
        std::size_t n = detail::utf8_sequence(bytes + plain, bytes + text.size());
        if (n == 0) {
          // Removes the opening quote and the runs already copied, so write_string can hand the
          // whole string to the serializer without writing part of it twice.
          out.resize(mark);
          return false;
        }
        plain += n;
      } while (plain < text.size() && bytes[plain] >= 0x80);
      plain = detail::find_attention<true>(bytes, plain, text.size());
    }
    out.append(text.data() + k, plain - k);
    // The text ended in a plain run, so there is no byte left to escape.
    if (plain == text.size()) break;
    append_escape(out, bytes[plain]);
    k = plain + 1;
  }
  out.push_back('"');
  return true;
}

void write_string(std::string& out, const std::string& text, Writer& writer) {
  // The fallback writes its own quotes and, with the error handler set in dump_append, puts U+FFFD
  // in place of invalid bytes.
  if (!append_quoted(out, text)) writer.dump(Json(text), false, false, 0);
}

// The value as the serializer writes it compactly: containers walked here,
// strings quoted here, every other value written by the serializer.
void write(std::string& out, const Json& value, Writer& writer) {
  // Recurses once per nesting level, so stack use grows with the depth of the value.
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key, writer);
        out.push_back(':');
        write(out, member, writer);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element, writer);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>(), writer); return;
    // Numbers, booleans, null and binary values end here. The serializer writes NaN and infinities
    // as null.
    default: writer.dump(value, false, false, 0); return;
  }
}

}  // namespace

// The serializer writes into `out` as it goes, so its pieces and these interleave.
void dump_append(std::string& out, const Json& value) {
  // With the replace handler, invalid UTF-8 is substituted; the default handler would throw.
  Writer writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  write(out, value, writer);
}

void dump_pretty_append(std::string& out, const Json& value, unsigned indent, unsigned depth) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out),
                                            ' ', Json::error_handler_t::replace);
  // The last argument is the indentation already in effect, for a value placed inside outer text.
  // With indent 2 and depth 1, an object's members start at column 4 and its closing brace at
  // column 2; the opening brace gets no indentation.
  writer.dump(value, true, false, indent, indent * depth);
}

std::string dump(const Json& value) {
  std::string out;
  dump_append(out, value);
  return out;
}

std::string format_float(double value) {
  // NaN and infinities leave early because their text has no exponent to split at below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 == 0 is true, so only signbit can keep the sign of a negative zero.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits and decimal exponent, then the reader's layout.
  char buffer[64];
  // 64 bytes are ample: the longest shortest-form double takes 24 characters, so the conversion
  // cannot run out of room.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  // atoi accepts the sign and leading zeros that to_chars writes, so "+03" gives 3.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits[0..point) come before the decimal point
  // Whole numbers of up to 16 digits. 1500 arrives as 1.5e+03: digits "15", point 4, so two zeros
  // and ".0" give 1500.0.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and point 2.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // Small fractions: 0.00012 has digits "12" and point -3, so three zeros follow "0.".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Everything else takes an exponent, with no plus sign or padding: 1e16 has point 17 and gives
    // "1e16", and 0.0000015 gives "1.5e-6".
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

namespace {

// A string as the reader quotes it: escapes for quotes, backslashes and
// control characters.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t k = 0; k < text.size(); ++k) {
    auto c = static_cast<unsigned char>(text[k]);
    // Each continue moves on to the next byte of the text, past the checks below the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) < 0xA0 &&
               static_cast<unsigned char>(text[k + 1]) >= 0x80) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[k + 1]));  // C1 controls
      ++k;
    } else {
      // Other bytes pass unchanged, including non-ASCII text and invalid UTF-8.
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", number.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", number.i);
    case Number::Kind::Float: return fmt::format("floating point `{}`", format_float(number.f));
  }
  return {};
}

// Scalars show their value, while arrays and objects are named by kind only, so their contents
// never enter the message. Strings appear in full, whatever their length.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float: return describe(detail::number_of(value));
    case Json::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

// For example, the number 5 where text is wanted gives: invalid type: integer `5`, expected a
// string.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

namespace detail {

std::string record_expectation(std::string_view name) { return fmt::format("struct {}", name); }

// Only a size of 1 takes the singular; 0 gives "0 elements".
std::string positional_expectation(std::string_view name, std::size_t size) {
  return fmt::format("struct {} with {} element{}", name, size, size == 1 ? "" : "s");
}

// Expects a number; describe calls it only for the three number types. Unsigned has to be tested
// first because is_number_integer is also true for unsigned values, and 18446744073709551615 read
// as a signed 64-bit integer would come out as -1. The fields that kind does not select are zero.
Number number_of(const Json& value) {
  if (value.is_number_unsigned()) return {Number::Kind::Unsigned, value.get<std::uint64_t>(), 0, 0};
  if (value.is_number_integer()) return {Number::Kind::Signed, 0, value.get<std::int64_t>(), 0};
  return {Number::Kind::Float, 0, 0, value.get<double>()};
}

}  // namespace detail
}  // namespace corvane::json
