#pragma once
// safaridriver, started on a loopback port for one Safari session.

#include <cstdint>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

// The running driver; dropping it stops it.
struct SafariDriverProcess {
  util::ChildProcess child;
  std::uint16_t port = 0;

  // SIGKILL, then waits for it to end; errors are ignored.
  void kill();
};

// "/usr/bin/safaridriver", else the first `safaridriver` on PATH, started
// with "--port {port}" and its standard streams on the null device. It is
// not waited for: the Safari launch waits for its port. Fails with "safaridriver not found. Safari WebDriver
// requires macOS with Safari." (nothing started) or "Failed to launch
// safaridriver: {}".
Result<SafariDriverProcess> launch_safaridriver(std::uint16_t port);

}  // namespace corvane::webdriver
