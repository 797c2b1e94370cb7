#include "cli/src/native/browser/browser_process.hpp"

namespace corvane::browser {

int BrowserProcess::pid() const {
  return std::visit([](const auto& process) { return process.pid(); }, process_);
}

void BrowserProcess::wait_or_kill(std::chrono::milliseconds limit) {
  if (auto* chrome = std::get_if<cdp::ChromeProcess>(&process_)) {
    chrome->wait_or_kill(limit);
  } else {
    std::get<cdp::LightpandaProcess>(process_).kill();
  }
}

bool BrowserProcess::has_exited() const {
  const auto* chrome = std::get_if<cdp::ChromeProcess>(&process_);
  return chrome && child_has_exited(chrome->pid());
}

}  // namespace corvane::browser
