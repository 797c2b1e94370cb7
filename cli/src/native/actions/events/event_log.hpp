#pragma once
// The session's console and page-error logs, each bounded in entries and in
// bytes: at either limit the oldest entries go first. A text longer than an
// entry may hold is cut, with a marker that says how much went.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/native/network/console_args.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

using json::Json;

inline constexpr std::size_t kEventLogLimit = 1000;
// The bytes of one log's texts in all (a console entry counts its text and
// the strings of its arguments); and what an entry's text, and the strings of
// its arguments together, keep at most.
inline constexpr std::size_t kEventLogBytes = std::size_t(16) << 20;
inline constexpr std::size_t kEventEntryBytes = std::size_t(64) << 10;

struct ConsoleEntry {
  std::string type;  // "log", "warning", "error" ...
  std::string text;
  json::Json args;   // the call's arguments as remote objects (an array)
};

struct ErrorEntry {
  std::string text;
  std::optional<std::string> url;
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> column;
};

class EventTracker {
 public:
  explicit EventTracker(std::size_t limit = kEventLogLimit, std::size_t max_bytes = kEventLogBytes,
                        std::size_t entry_bytes = kEventEntryBytes)
      : limit_(limit == 0 ? 1 : limit), max_bytes_(max_bytes), entry_bytes_(entry_bytes) {}

  void add_console(std::string type, std::string text, json::Json args);
  void add_error(std::string text, std::optional<std::string> url, std::optional<std::int64_t> line,
                 std::optional<std::int64_t> column);

  const std::deque<ConsoleEntry>& console() const { return console_; }
  const std::deque<ErrorEntry>& errors() const { return errors_; }
  void clear_console() {
    console_.clear();
    console_bytes_ = 0;
  }
  // {messages: [{args, text, type}...]} and {errors: [{column, line, text,
  // url}...]}, oldest first; absent values are null. The error log is never
  // cleared: only the bounds remove from it.
  Json get_console_json() const;
  Json get_errors_json() const;
  // What the texts of each log hold now, as the bound counts them.
  std::size_t console_bytes() const { return console_bytes_; }
  std::size_t errors_bytes() const { return errors_bytes_; }

 private:
  std::size_t limit_;
  std::size_t max_bytes_;
  std::size_t entry_bytes_;
  std::deque<ConsoleEntry> console_;
  std::deque<ErrorEntry> errors_;
  std::size_t console_bytes_ = 0;
  std::size_t errors_bytes_ = 0;
};

using network::format_console_arg;
using network::format_console_args;

}  // namespace corvane::actions
