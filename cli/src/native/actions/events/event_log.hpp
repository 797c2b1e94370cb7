#pragma once
// The session's console and page-error logs, each bounded: at the limit the
// oldest entry goes first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

inline constexpr std::size_t kEventLogLimit = 1000;

struct ConsoleEntry {
  std::string type;  // "log", "warning", "error" ...
  std::string text;
  json::Json args;   // the call's arguments as remote objects (an array)
};

struct PageErrorEntry {
  std::string text;
  std::optional<std::string> url;
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> column;
};

class EventTracker {
 public:
  explicit EventTracker(std::size_t limit = kEventLogLimit) : limit_(limit == 0 ? 1 : limit) {}

  void add_console(std::string type, std::string text, json::Json args);
  void add_error(std::string text, std::optional<std::string> url, std::optional<std::int64_t> line,
                 std::optional<std::int64_t> column);

  const std::deque<ConsoleEntry>& console() const { return console_; }
  const std::deque<PageErrorEntry>& errors() const { return errors_; }
  void clear_console() { console_.clear(); }
  void clear_errors() { errors_.clear(); }

 private:
  std::size_t limit_;
  std::deque<ConsoleEntry> console_;
  std::deque<PageErrorEntry> errors_;
};

// One line of a console call's arguments (remote objects), each rendered as
// the console shows it, joined by a space.
std::string format_console_args(const json::Json& args);

}  // namespace corvane::actions
