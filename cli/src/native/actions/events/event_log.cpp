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

}  // namespace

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

}  // namespace corvane::actions
