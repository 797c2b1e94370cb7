#include "cli/src/native/actions/events/event_log.hpp"

#include <utility>

#include <fmt/format.h>

namespace corvane::actions {

namespace {

// `text` cut to about `room` bytes at a character boundary, the marker saying
// how many went; `room` takes what the text keeps.
void cut_text(std::string& text, std::size_t& room) {
  if (text.size() <= room) {
    room -= text.size();
    return;
  }
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  const std::size_t cut = text.size() - end;
  text.resize(end);
  text += fmt::format("... [{} bytes cut]", cut);
  room = 0;
}

// Every string in `value`, object keys aside, cut so that together they keep
// about `room` bytes.
void cut_strings(Json& value, std::size_t& room) {
  if (value.is_string()) {
    cut_text(value.get_ref<std::string&>(), room);
  } else if (value.is_structured()) {
    for (auto& item : value) cut_strings(item, room);
  }
}

std::size_t string_bytes(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t bytes = 0;
  if (value.is_structured())
    for (const auto& item : value) bytes += string_bytes(item);
  return bytes;
}

std::size_t entry_bytes(const ConsoleEntry& entry) { return entry.text.size() + string_bytes(entry.args); }
std::size_t entry_bytes(const ErrorEntry& entry) { return entry.text.size(); }

// Appends, first dropping the oldest entries while the log is at its count
// or the entry would take it past its bytes.
template <class Entry>
void append_bounded(std::deque<Entry>& log, std::size_t& bytes, Entry entry, std::size_t limit,
                    std::size_t max_bytes) {
  const std::size_t added = entry_bytes(entry);
  while (!log.empty() && (log.size() >= limit || bytes + added > max_bytes)) {
    bytes -= entry_bytes(log.front());
    log.pop_front();
  }
  bytes += added;
  log.push_back(std::move(entry));
}

const std::string* text_of(const Json& object, std::string_view key) { return json::text_member(object, key); }

bool has_text(const Json& object, std::string_view key, std::string_view text) {
  const std::string* found = text_of(object, key);
  return found && *found == text;
}

// One property of a preview: its value, quoted when it is a string, after
// its name outside arrays. Null when it has no text value.
std::optional<std::string> preview_property(const Json& property, bool array) {
  const std::string* value = text_of(property, "value");
  if (!value) return std::nullopt;
  std::string item;
  if (!array) {
    const std::string* name = text_of(property, "name");
    item = (name ? *name : std::string("?")) + ": ";
  }
  if (has_text(property, "type", "string")) item += '"' + *value + '"';
  else item += *value;
  return item;
}

std::optional<std::string> description_of(const Json& arg) {
  const std::string* description = text_of(arg, "description");
  return description ? std::optional<std::string>(*description) : std::nullopt;
}

}  // namespace

std::optional<std::string> format_console_arg(const Json& arg) {
  if (!arg.is_object()) return std::nullopt;
  if (has_text(arg, "type", "undefined")) return "undefined";
  if (has_text(arg, "subtype", "null")) return "null";
  if (auto value = arg.find("value"); value != arg.end()) {
    if (value->is_null()) return "null";
    if (value->is_string()) return value->get<std::string>();
    return json::dump(*value);
  }
  if (auto preview = arg.find("preview"); preview != arg.end() && preview->is_object()) {
    const std::string* kind = text_of(*preview, "subtype");
    if (kind && (*kind == "map" || *kind == "set" || *kind == "weakmap" || *kind == "weakset"))
      return description_of(arg);
    if (const Json* properties = json::member(*preview, "properties"); properties && properties->is_array()) {
      const bool array = has_text(arg, "subtype", "array") || (kind && *kind == "array");
      std::string items;
      for (const Json& property : *properties) {
        auto item = preview_property(property, array);
        if (!item) continue;
        if (!items.empty()) items += ", ";
        items += *item;
      }
      if (const Json* overflow = json::member(*preview, "overflow"); overflow && *overflow == Json(true))
        items = fmt::format("{}, ...", items);
      return array ? "[" + items + "]" : "{" + items + "}";
    }
  }
  return description_of(arg);
}

Json EventTracker::get_console_json() const {
  Json messages = Json::array();
  for (const ConsoleEntry& entry : console_)
    messages.push_back(Json{{"type", entry.type}, {"text", entry.text}, {"args", entry.args}});
  return Json{{"messages", std::move(messages)}};
}

Json EventTracker::get_errors_json() const {
  auto optional = [](const auto& value) { return value ? Json(*value) : Json(); };
  Json errors = Json::array();
  for (const ErrorEntry& entry : errors_)
    errors.push_back(Json{{"text", entry.text},
                          {"url", optional(entry.url)},
                          {"line", optional(entry.line)},
                          {"column", optional(entry.column)}});
  return Json{{"errors", std::move(errors)}};
}

void EventTracker::add_console(std::string type, std::string text, Json args) {
  std::size_t room = entry_bytes_;
  cut_text(text, room);
  room = entry_bytes_;
  cut_strings(args, room);
  append_bounded(console_, console_bytes_, ConsoleEntry{std::move(type), std::move(text), std::move(args)}, limit_,
                 max_bytes_);
}

void EventTracker::add_error(std::string text, std::optional<std::string> url, std::optional<std::int64_t> line,
                             std::optional<std::int64_t> column) {
  std::size_t room = entry_bytes_;
  cut_text(text, room);
  append_bounded(errors_, errors_bytes_, ErrorEntry{std::move(text), std::move(url), line, column}, limit_,
                 max_bytes_);
}

std::string format_console_args(const Json& args) {
  std::string line;
  if (!args.is_array()) return line;
  bool first = true;
  for (const Json& arg : args) {
    auto text = format_console_arg(arg);
    if (!text) continue;
    if (!first) line += ' ';
    line += *text;
    first = false;
  }
  return line;
}

}  // namespace corvane::actions
