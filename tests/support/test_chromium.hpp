#pragma once
// A real headless Chromium for tests: /usr/bin/chromium with the test flags, a
// fresh temporary profile and a DevTools port chosen by the browser. The
// browser's whole process group is killed and the profile removed when the
// object goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::testing {

class TestChromium {
 public:
  struct Options {
    std::string executable = "/usr/bin/chromium";
    std::vector<std::string> extra_args;
    // How long to wait for the browser to announce its DevTools address
    // (stretched by the test time scale).
    std::chrono::milliseconds start_limit{60'000};
  };

  static Result<std::unique_ptr<TestChromium>> start();
  static Result<std::unique_ptr<TestChromium>> start(Options options);

  TestChromium(const TestChromium&) = delete;
  TestChromium& operator=(const TestChromium&) = delete;
  ~TestChromium();

  // "ws://127.0.0.1:PORT/devtools/browser/ID".
  const std::string& ws_url() const { return ws_url_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& profile_dir() const { return profile_; }

  // Kills the browser's process group at once and reaps it (the "browser
  // died" case); the profile stays until destruction.
  void kill();

 private:
  TestChromium(util::ChildProcess child, std::filesystem::path profile)
      : child_(std::move(child)), profile_(std::move(profile)) {}

  util::ChildProcess child_;
  std::filesystem::path profile_;
  std::string ws_url_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
