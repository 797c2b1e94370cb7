#include "cli/src/native/actions/events/event_log.hpp"

#include <utility>

namespace corvane::actions {

using json::Json;

namespace {

template <class Entry>
void append_bounded(std::deque<Entry>& log, Entry entry, std::size_t limit) {
  if (log.size() >= limit) log.pop_front();
  log.push_back(std::move(entry));
}

// A remote object as the console prints it: text as is, other values as
// JSON, then what the browser describes.
void render_argument(std::string& out, const Json& arg) {
  if (!arg.is_object()) {
    out += json::dump(arg);
    return;
  }
  if (auto value = arg.find("value"); value != arg.end()) {
    if (value->is_string()) out += value->get_ref<const std::string&>();
    else out += json::dump(*value);
    return;
  }
  for (const char* key : {"unserializableValue", "description"}) {
    if (auto text = arg.find(key); text != arg.end() && text->is_string()) {
      out += text->get_ref<const std::string&>();
      return;
    }
  }
  if (auto type = arg.find("type"); type != arg.end() && type->is_string()) out += type->get_ref<const std::string&>();
}

}  // namespace

void EventTracker::add_console(std::string type, std::string text, Json args) {
  append_bounded(console_, ConsoleEntry{std::move(type), std::move(text), std::move(args)}, limit_);
}

void EventTracker::add_error(std::string text, std::optional<std::string> url, std::optional<std::int64_t> line,
                             std::optional<std::int64_t> column) {
  append_bounded(errors_, PageErrorEntry{std::move(text), std::move(url), line, column}, limit_);
}

std::string format_console_args(const Json& args) {
  std::string line;
  if (!args.is_array()) return line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    render_argument(line, args[i]);
  }
  return line;
}

}  // namespace corvane::actions
