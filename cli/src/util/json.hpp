#pragma once
// JSON values and typed records (namespace corvane::json).
//
// Generic values are `Json` (nlohmann::json): objects keep their keys sorted
// by byte, numbers keep the reader's kinds (non-negative integers unsigned,
// negative ones signed, 5.0 a float).
//
// A record is a plain struct that declares its members once, in order:
//
//   struct TargetInfo {
//     std::string targetId;
//     std::optional<bool> attached;
//     static constexpr auto json_record() {
//       return json::record("TargetInfo",
//                           json::field("targetId", &TargetInfo::targetId),
//                           json::field("attached", &TargetInfo::attached));
//     }
//   };
//
// Both directions follow from that declaration. A plain member is required
// when read and always written; a std::optional member reads as absent when
// missing or null and is left out when absent on writing. Member types:
// std::string, bool, std::int32_t, std::int64_t, std::uint64_t, double, Json,
// Ignored, Span (text only), std::vector<T>, std::optional<T> and other
// records. A member may instead be read through a function
// `Result<M> fn(const Json&)`, optionally with a twin that reads the same
// from text without building the value, `bool fn(TextReader&, M&)`:
// `json::field("nodeId", &AXNode::nodeId, json::read_with<&string_or_int>)`.
//
// Reading (from_json, from_text) ignores members the record does not list,
// fills in no defaults, also accepts the record as an array of all its members
// in declared order, and fails with the reader's texts:
//   "missing field `{}`" (first missing in declared order), "duplicate field
//   `{}`" (text only), "invalid type: {}, expected {}", "invalid value: {},
//   expected {}" (integer width), "invalid length {}, expected {}" (arrays:
//   "struct X with N elements" when short, "fewer elements in array" when
//   long; from text a long array fails with "trailing characters").
// Failures read from text end with " at line {} column {}".
// Writing (to_json) gives an object with sorted keys; non-finite floats are null.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/src/util/json_text.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::json {

// ---- Generic values --------------------------------------------------------

// Text to a generic value; duplicate keys: the last wins. Failures carry the
// reader's text and position ("expected value at line 1 column 1").
Result<Json> parse(std::string_view text);

// Compact text (no spaces); characters outside ASCII as UTF-8; invalid UTF-8
// in strings is replaced by U+FFFD, never thrown.
std::string dump(const Json& value);
void dump_append(std::string& out, const Json& value);
// Indented text: `indent` blanks per level, a blank after each colon, one
// member or element per line; the value's inner lines start as if it stood
// `depth` levels deep (its first line is not indented, its last closes at
// that depth).
void dump_pretty_append(std::string& out, const Json& value, unsigned indent, unsigned depth = 0);

// The member `key` of an object; null when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view key);
// The member when it is a string; null otherwise.
const std::string* text_member(const Json& value, std::string_view key);

// ---- Failure texts ---------------------------------------------------------

// The reader's words for a value found: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc", sequence, map.
std::string describe(const Json& value);
std::string describe(const Number& number);
// A float as the reader shows it: 1.5, 3.0, 1e16, 1.5e-7.
std::string format_float(double value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// ---- Record declarations ---------------------------------------------------

// A member accepted with any value and not kept.
struct Ignored {
  friend bool operator==(Ignored, Ignored) = default;
};

// Where a member's value lies in the text read (offsets of its first byte and
// past its last), checked for syntax and not kept. Text reading only.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(Span, Span) = default;
};

// Member codecs: Plain reads by the member's type; ReadWith<fn> through fn.
struct Plain {};
template <auto Fn, auto TextFn = nullptr>
struct ReadWith {};
template <auto Fn, auto TextFn = nullptr>
inline constexpr ReadWith<Fn, TextFn> read_with{};

template <class C, class M, class Codec = Plain>
struct Field {
  using Member = M;
  using CodecType = Codec;
  std::string_view name;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}
template <class C, class M, class Codec>
constexpr Field<C, M, Codec> field(std::string_view name, M C::*member, Codec) {
  return {name, member};
}

template <class... F>
struct RecordInfo {
  std::string_view name;
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class... F>
constexpr RecordInfo<F...> record(std::string_view name, F... fields) {
  return {name, {fields...}};
}

template <class T>
concept Record = requires { T::json_record(); };

// ---- Reading and writing ---------------------------------------------------

// Generic value to T; the rvalue form moves strings and values out.
template <class T>
Result<T> from_json(const Json& value);
template <class T>
Result<T> from_json(Json&& value);
// Text to T in one pass: a member given twice fails, and only white space may
// follow the value. `skip` says how strictly the values not kept are checked.
template <class T>
Result<T> from_text(std::string_view text, Skip skip = Skip::syntax);
// T to a generic value (records: objects without their absent members).
template <class T>
Json to_json(const T& value);

// ---- Implementation --------------------------------------------------------

namespace detail {

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct Vector : std::false_type {};
template <class T>
struct Vector<std::vector<T>> : std::true_type {
  using Inner = T;
};
template <class T>
inline constexpr bool is_integer = std::is_same_v<T, std::int32_t> ||
                                   std::is_same_v<T, std::int64_t> ||
                                   std::is_same_v<T, std::uint64_t>;
template <class T>
inline constexpr bool always_false = false;

template <Record T>
inline constexpr auto info_of = T::json_record();

template <Record T, std::size_t I>
constexpr const auto& field_of() {
  return std::get<I>(info_of<T>.fields);
}

template <Record T, std::size_t I>
inline constexpr bool required =
    !Optional<typename std::remove_cvref_t<decltype(field_of<T, I>())>::Member>::value;

std::string record_expectation(std::string_view name);
std::string positional_expectation(std::string_view name, std::size_t size);

template <class T>
std::string expected_text() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (Vector<T>::value) return "a sequence";
  else if constexpr (Optional<T>::value) return expected_text<typename Optional<T>::Inner>();
  else if constexpr (Record<T>) return record_expectation(info_of<T>.name);
  else return "any valid JSON value";
}

Number number_of(const Json& value);

template <class T>
bool from_number(const Number& n, T& out, std::string& error) {
  if constexpr (std::is_same_v<T, double>) {
    out = n.kind == Number::Kind::Float      ? n.f
          : n.kind == Number::Kind::Unsigned ? static_cast<double>(n.u)
                                             : static_cast<double>(n.i);
    return true;
  } else {
    bool fits = n.kind == Number::Kind::Unsigned ? std::in_range<T>(n.u) : std::in_range<T>(n.i);
    if (n.kind == Number::Kind::Float) {
      error = invalid_type(describe(n), expected_text<T>());
      return false;
    }
    if (!fits) {
      error = invalid_value(describe(n), expected_text<T>());
      return false;
    }
    out = n.kind == Number::Kind::Unsigned ? static_cast<T>(n.u) : static_cast<T>(n.i);
    return true;
  }
}

// Calls f.template operator()<I>() for the member named `key`; false when the
// record has no such member.
template <Record T, class F>
bool with_field(std::string_view key, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((key == field_of<T, I>().name && (f.template operator()<I>(), true)) || ...);
  }(std::make_index_sequence<info_of<T>.size>{});
}

// The first required member not seen, in declared order.
template <Record T>
std::optional<std::string_view> first_missing(const std::array<bool, info_of<T>.size>& seen) {
  std::optional<std::string_view> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((required<T, I> && !seen[I] && (missing = field_of<T, I>().name, true)) || ...);
  }(std::make_index_sequence<info_of<T>.size>{});
  return missing;
}

// -- from a generic value (J is Json to move out of, const Json to copy) --

template <class T, class J>
bool read_value(J& v, T& out, std::string& error);

template <Record T, std::size_t I, class J>
bool read_field(J& v, T& out, std::string& error) {
  constexpr const auto& f = field_of<T, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  auto& member = out.*(f.member);
  if constexpr (std::is_same_v<typename F::CodecType, Plain>) {
    return read_value(v, member, error);
  } else {
    return [&]<auto Fn, auto TextFn>(ReadWith<Fn, TextFn>) {
      auto read = Fn(std::as_const(v));
      if (!read) {
        error = std::move(read.error());
        return false;
      }
      member = std::move(*read);
      return true;
    }(typename F::CodecType{});
  }
}

template <Record T, class J>
bool read_record(J& v, T& out, std::string& error) {
  constexpr std::size_t size = info_of<T>.size;
  if (v.is_object()) {
    std::array<bool, size> seen{};
    auto& members = v.template get_ref<std::conditional_t<std::is_const_v<J>, const Json::object_t&,
                                                          Json::object_t&>>();
    for (auto& [key, member] : members) {
      bool ok = true;
      with_field<T>(key, [&]<std::size_t I>() {
        ok = read_field<T, I>(member, out, error);
        seen[I] = true;
      });
      if (!ok) return false;
    }
    if (auto missing = first_missing<T>(seen)) {
      error = missing_field(*missing);
      return false;
    }
    return true;
  }
  if (v.is_array()) {
    auto& elements = v.template get_ref<std::conditional_t<std::is_const_v<J>, const Json::array_t&,
                                                           Json::array_t&>>();
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((I < elements.size()
                   ? read_field<T, I>(elements[I], out, error)
                   : (error = invalid_length(I, positional_expectation(info_of<T>.name, size)), false)) &&
              ...);
    }(std::make_index_sequence<size>{});
    if (ok && elements.size() > size) {
      error = invalid_length(elements.size(), "fewer elements in array");
      return false;
    }
    return ok;
  }
  error = invalid_type(describe(v), expected_text<T>());
  return false;
}

template <class T, class J>
bool read_value(J& v, T& out, std::string& error) {
  constexpr bool move = !std::is_const_v<J>;
  auto wrong = [&] {
    error = invalid_type(describe(v), expected_text<T>());
    return false;
  };
  if constexpr (std::is_same_v<T, Json>) {
    if constexpr (move) out = std::move(v);
    else out = v;
    return true;
  } else if constexpr (std::is_same_v<T, Ignored>) {
    return true;
  } else if constexpr (std::is_same_v<T, Span>) {
    error = "a text span cannot be read from a value";
    return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return wrong();
    auto& text = v.template get_ref<std::conditional_t<move, std::string&, const std::string&>>();
    if constexpr (move) out = std::move(text);
    else out = text;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return wrong();
    out = v.template get<bool>();
    return true;
  } else if constexpr (is_integer<T> || std::is_same_v<T, double>) {
    if (!v.is_number()) return wrong();
    return from_number(number_of(v), out, error);
  } else if constexpr (Optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return read_value(v, out.emplace(), error);
  } else if constexpr (Vector<T>::value) {
    if (!v.is_array()) return wrong();
    auto& elements =
        v.template get_ref<std::conditional_t<move, Json::array_t&, const Json::array_t&>>();
    out.clear();
    out.reserve(elements.size());
    for (auto& element : elements)
      if (!read_value(element, out.emplace_back(), error)) return false;
    return true;
  } else if constexpr (Record<T>) {
    return read_record(v, out, error);
  } else {
    static_assert(always_false<T>, "not a JSON member type");
  }
}

// -- from text --

template <class T>
bool read_text(TextReader& r, T& out);

template <auto Fn, auto TextFn>
constexpr bool has_text_reader(ReadWith<Fn, TextFn>) {
  return !std::is_same_v<decltype(TextFn), std::nullptr_t>;
}
template <auto Fn, auto TextFn>
constexpr auto text_reader_of(ReadWith<Fn, TextFn>) {
  return TextFn;
}

template <Record T, std::size_t I>
bool read_text_field(TextReader& r, T& out) {
  constexpr const auto& f = field_of<T, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (std::is_same_v<typename F::CodecType, Plain>) {
    return read_text(r, out.*(f.member));
  } else if constexpr (has_text_reader(typename F::CodecType{})) {
    return text_reader_of(typename F::CodecType{})(r, out.*(f.member));
  } else {
    Json value;
    if (!r.value(&value)) return false;
    std::string error;
    if (!read_field<T, I>(value, out, error)) return r.fail_later(std::move(error));
    return true;
  }
}

template <Record T>
bool read_text_map(TextReader& r, T& out) {
  std::array<bool, info_of<T>.size> seen{};
  std::string scratch;
  bool first = true;
  for (;;) {
    int next = r.next_key(first);
    if (next < 0) return false;
    if (next == 0) break;
    r.eat();
    std::string_view key;
    if (!r.string(scratch, key)) return false;
    bool ok = true;
    bool known = with_field<T>(key, [&]<std::size_t I>() {
      if (seen[I]) {
        ok = r.fail_later(duplicate_field(field_of<T, I>().name));
        return;
      }
      ok = r.colon() && read_text_field<T, I>(r, out);
      seen[I] = true;
    });
    if (!known) ok = r.colon() && r.value(nullptr);
    if (!ok) return false;
  }
  if (auto missing = first_missing<T>(seen)) return r.fail_later(missing_field(*missing));
  return true;
}

template <Record T>
bool read_text_seq(TextReader& r, T& out) {
  bool first = true;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto element = [&]<std::size_t J>() {
      int next = r.next_element(first);
      if (next < 0) return false;
      if (next == 0)
        return r.fail_later(
            invalid_length(J, positional_expectation(info_of<T>.name, info_of<T>.size)));
      return read_text_field<T, J>(r, out);
    };
    return (element.template operator()<I>() && ...);
  }(std::make_index_sequence<info_of<T>.size>{});
}

// Reads a bracketed value: `body` inside, then the closing bracket. The
// close is attempted after a failure too, so that deferred failures get the
// reader's position; the first failure wins.
template <class Body>
bool read_bracketed(TextReader& r, bool map, Body&& body) {
  if (!r.enter()) return false;
  r.eat();
  bool ok = body();
  bool closed = map ? r.end_map() : r.end_seq();
  r.leave();
  if (ok && closed) return true;
  r.fix_position();
  return false;
}

// A list of records that fills its first 16 places is sized once for the
// elements its text still holds, counted by a scan of that text (at most 8
// times the estimate below); when the scan finds no end, or the list fills
// again, it grows to the count the text left suggests at the size of
// the records read so far (a little over), never past double. Short lists
// grow as usual.
template <class T>
void grow_for_text_left(TextReader& r, std::size_t start, std::vector<T>& out) {
  constexpr std::size_t kFirst = 16;
  const std::size_t size = out.size();
  if (size < kFirst || size < out.capacity()) return;
  const std::size_t per_record = std::max<std::size_t>(1, (r.position() - start) / size);
  const std::size_t expected = size + (r.length() - r.position()) / per_record;
  if (size == kFirst) {
    // Bounded by the estimate, so that text of tiny bad elements cannot
    // claim room far beyond what its records would take.
    if (std::size_t left = r.elements_left()) {
      out.reserve(std::min(size + left, 8 * expected));
      return;
    }
  }
  out.reserve(std::min(2 * size, expected + expected / 32 + 1));
}

template <class T>
bool read_text(TextReader& r, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    return r.value(&out);
  } else if constexpr (std::is_same_v<T, Ignored>) {
    return r.value(nullptr);
  } else if constexpr (std::is_same_v<T, Span>) {
    r.peek_ws();
    out.begin = r.position();
    if (!r.value(nullptr)) return false;
    out.end = r.position();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (r.peek_ws() != '"') return r.invalid_type(expected_text<T>());
    r.eat();
    std::string_view text;
    if (!r.string(out, text)) return false;
    if (text.data() != out.data()) out.assign(text);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    int c = r.peek_ws();
    if (c != 't' && c != 'f') return r.invalid_type(expected_text<T>());
    r.eat();
    out = c == 't';
    return r.ident(out ? "rue" : "alse");
  } else if constexpr (is_integer<T> || std::is_same_v<T, double>) {
    int c = r.peek_ws();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected_text<T>());
    if (c == '-') r.eat();
    Number n;
    if (!r.number(c != '-', &n)) return false;
    std::string error;
    if (!from_number(n, out, error)) return r.fail_here(std::move(error));
    return true;
  } else if constexpr (Optional<T>::value) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.ident("ull");
    }
    return read_text(r, out.emplace());
  } else if constexpr (Vector<T>::value) {
    if (r.peek_ws() != '[') return r.invalid_type(expected_text<T>());
    out.clear();
    const std::size_t start = r.position();
    return read_bracketed(r, false, [&] {
      bool first = true;
      for (;;) {
        int next = r.next_element(first);
        if (next <= 0) return next == 0;
        if constexpr (Record<typename Vector<T>::Inner>) grow_for_text_left(r, start, out);
        if (!read_text(r, out.emplace_back())) return false;
      }
    });
  } else if constexpr (Record<T>) {
    int c = r.peek_ws();
    if (c != '{' && c != '[') return r.invalid_type(expected_text<T>());
    return read_bracketed(r, c == '{', [&] { return c == '{' ? read_text_map(r, out) : read_text_seq(r, out); });
  } else {
    static_assert(always_false<T>, "not a JSON member type");
  }
}

// -- to a generic value --

template <class T>
Json write_value(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, Ignored>) {
    return nullptr;
  } else if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || is_integer<T>) {
    return Json(v);
  } else if constexpr (Optional<T>::value) {
    return v ? write_value(*v) : Json(nullptr);
  } else if constexpr (Vector<T>::value) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(v.size());
    for (const auto& element : v) elements.push_back(write_value(element));
    return out;
  } else if constexpr (Record<T>) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto put = [&]<std::size_t J>() {
        constexpr const auto& f = field_of<T, J>();
        const auto& member = v.*(f.member);
        if constexpr (Optional<std::remove_cvref_t<decltype(member)>>::value)
          if (!member) return;
        members.emplace(std::string(f.name), write_value(member));
      };
      (put.template operator()<I>(), ...);
    }(std::make_index_sequence<info_of<T>.size>{});
    return out;
  } else {
    static_assert(always_false<T>, "not a JSON member type");
  }
}

}  // namespace detail

template <class T>
Result<T> from_json(const Json& value) {
  try {
    T out{};
    std::string error;
    if (!detail::read_value(value, out, error)) return fail(std::move(error));
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

template <class T>
Result<T> from_json(Json&& value) {
  try {
    T out{};
    std::string error;
    if (!detail::read_value(value, out, error)) return fail(std::move(error));
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

template <class T>
Result<T> from_text(std::string_view text, Skip skip) {
  try {
    TextReader reader(text, skip);
    T out{};
    if (detail::read_text(reader, out) && reader.end()) return out;
    reader.fix_position();
    return fail(reader.take_error());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

template <class T>
Json to_json(const T& value) {
  return detail::write_value(value);
}

}  // namespace corvane::json
