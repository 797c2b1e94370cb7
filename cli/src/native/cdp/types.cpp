/*
 * Reads ids that may arrive as JSON strings or numbers into text, either from a parsed value or
 * straight from a text reader. The text readers handle strings, numbers and lists of them directly
 * and pass other input to the value readers, which decide on it and word the type errors.
 */
#include "cli/src/native/cdp/types.hpp"

#include <fmt/format.h>

namespace corvane::cdp {

// Any number passes, fractions included, and becomes its JSON text: 42 gives "42".
Result<std::string> string_or_int(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return json::dump(value);
  return fail(fmt::format("expected string or integer, got {}", json::dump(value)));
}

Result<std::optional<std::vector<std::string>>> opt_vec_string_or_int(const Json& value) {
  // Null gives no list, while [] gives an empty one. A single bad element fails the whole list.
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) return fail(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<std::string> ids;
  ids.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_string()) ids.push_back(element.get<std::string>());
    else if (element.is_number()) ids.push_back(json::dump(element));
    else return fail(fmt::format("expected string or integer in array, got {}", json::dump(element)));
  }
  return ids;
}

}  // namespace corvane::cdp

namespace corvane::cdp {

namespace {

// A string or number at the reader's position as an id's text; false (and
// nothing consumed) for any other value.
bool id_text(json::TextReader& reader, std::string& out, bool& taken) {
  taken = false;
  int c = reader.peek_ws();
  if (c == '"') {
    taken = true;
    reader.eat();
    std::string_view text;
    if (!reader.string(out, text)) return false;
    // The view may already point at out's own characters; the copy is needed only when it points
    // elsewhere.
    if (text.data() != out.data()) out.assign(text);
    return true;
  }
  if (c != '-' && (c < '0' || c > '9')) return true;
  taken = true;
  if (c == '-') reader.eat();
  json::Number n;
  // The minus was eaten above, so the first argument carries the sign.
  if (!reader.number(c != '-', &n)) return false;
  switch (n.kind) {
    case json::Number::Kind::Unsigned: out = std::to_string(n.u); break;
    case json::Number::Kind::Signed: out = std::to_string(n.i); break;
    case json::Number::Kind::Float: out = json::dump(Json(n.f)); break;
  }
  return true;
}

// Any other value: read it whole and let the value reader decide.
template <class M, class Fn>
bool read_as_value(json::TextReader& reader, M& out, Fn fn) {
  Json value;
  if (!reader.value(&value)) return false;
  auto read = fn(value);
  if (!read) return reader.fail_later(std::move(read.error()));
  out = std::move(*read);
  return true;
}

}  // namespace

bool string_or_int_text(json::TextReader& reader, std::string& out) {
  bool taken;
  if (!id_text(reader, out, taken)) return false;
  // An untaken value is still unread, so the value reader starts at its beginning.
  return taken || read_as_value(reader, out, string_or_int);
}

bool opt_vec_string_or_int_text(json::TextReader& reader, std::optional<std::vector<std::string>>& out) {
  if (reader.peek_ws() != '[') return read_as_value(reader, out, opt_vec_string_or_int);
  // Kept from before the bracket so that the whole list can be read again.
  const std::size_t start = reader.position();
  if (!reader.enter()) return false;
  reader.eat();
  auto& ids = out.emplace();
  bool first = true;
  for (;;) {
    int next = reader.next_element(first);
    if (next < 0) break;
    if (next == 0) {
      reader.leave();
      return reader.end_seq();
    }
    bool taken;
    if (!id_text(reader, ids.emplace_back(), taken)) break;
    if (!taken) {
      // An element of another kind: read the list again as a value.
      reader.leave();
      // For [1,{}] the ids gathered so far do not matter: the value reader starts over at the
      // bracket and names {} as the bad element.
      reader.rewind(start);
      return read_as_value(reader, out, opt_vec_string_or_int);
    }
  }
  // A reading error ends here, and out may then hold a partial list.
  reader.leave();
  return false;
}

}  // namespace corvane::cdp
