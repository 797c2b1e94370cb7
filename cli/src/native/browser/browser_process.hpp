#pragma once
// The browser process a launch started: a Chrome or a Lightpanda engine.

#include <chrono>
#include <variant>

#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/native/cdp/lightpanda.hpp"

namespace corvane::browser {

class BrowserProcess {
 public:
  explicit BrowserProcess(cdp::ChromeProcess chrome) : process_(std::move(chrome)) {}
  explicit BrowserProcess(cdp::LightpandaProcess lightpanda) : process_(std::move(lightpanda)) {}

  bool is_chrome() const { return std::holds_alternative<cdp::ChromeProcess>(process_); }
  int pid() const;

  // Chrome: `limit` to end by itself, then killed. Lightpanda: killed at once.
  void wait_or_kill(std::chrono::milliseconds limit);
  // Never blocks: a Chrome that has ended, or whose state can't be read.
  // Always false for Lightpanda.
  bool has_exited() const;

 private:
  std::variant<cdp::ChromeProcess, cdp::LightpandaProcess> process_;
};

// Whether the child `pid` has ended, without reaping it. True when the
// question fails.
bool child_has_exited(int pid);

}  // namespace corvane::browser
