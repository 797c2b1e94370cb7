/*
 * Locates the safaridriver program and starts it on the given port, returning a handle that owns
 * the process. Success means that the process was started, not that the port answers yet.
 */
#include "cli/src/native/webdriver/safari_driver.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace corvane::webdriver {

namespace {

constexpr const char* kSystemDriver = "/usr/bin/safaridriver";

std::optional<std::string> driver_path() {
  struct stat info {};
  // This checks that the path exists, not that it can be executed; a file that cannot run shows up
  // as a spawn failure in launch_safaridriver.
  if (::stat(kSystemDriver, &info) == 0) return kSystemDriver;
  return util::find_in_path("safaridriver");
}

}  // namespace

void SafariDriverProcess::kill() { (void)child.kill_and_wait_group(); }

Result<SafariDriverProcess> launch_safaridriver(std::uint16_t port) {
  auto path = driver_path();
  if (!path) return fail("safaridriver not found. Safari WebDriver requires macOS with Safari.");
  util::SpawnOptions options;
  options.argv = {*path, "--port", std::to_string(port)};
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::null;
  auto child = util::spawn(options);
  if (!child) return fail(fmt::format("Failed to launch safaridriver: {}", child.error().reason()));
  return SafariDriverProcess{std::move(*child), port};
}

}  // namespace corvane::webdriver
