/*
 * Launches a headless Chromium on a throwaway profile and finds out where its DevTools endpoint
 * listens. The browser is started with debugging port 0, so it picks a free port and writes it to
 * DevToolsActivePort in the profile; start() polls that file until it is complete, the process
 * ends or the scaled limit passes. The profile must therefore be fresh, since a leftover file
 * would be taken for the new browser's answer.
 */
#include "tests/support/test_chromium.hpp"

#include "tests/support/time_scale.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tests/support/chromium_args.hpp"

namespace corvane::testing {

namespace {

Result<std::filesystem::path> make_profile_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(fmt::format("no temporary directory: {}", ec.message()));
  // mkdtemp replaces the X's in place, so the pattern has to be a mutable string and afterwards
  // holds the real path.
  std::string pattern = (base / "corvane-test-chromium-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(fmt::format("mkdtemp failed: {}", std::strerror(errno)));
  return std::filesystem::path(pattern);
}

// The port and browser path from a complete DevToolsActivePort file.
std::optional<std::pair<std::uint16_t, std::string>> read_active_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string port_line;
  std::string path_line;
  // A missing or empty second line counts as "not written yet", and the caller polls again.
  if (!std::getline(in, port_line) || !std::getline(in, path_line) || path_line.empty()) return std::nullopt;
  try {
    int port = std::stoi(port_line);
    // Checked before the narrowing cast, which would turn 70000 into 4464.
    if (port <= 0 || port > 65535) return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(port), path_line};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Result<std::unique_ptr<TestChromium>> TestChromium::start() { return start(Options{}); }

Result<std::unique_ptr<TestChromium>> TestChromium::start(Options options) {
  auto profile = make_profile_dir();
  if (!profile) return fail(std::move(profile.error()));
  util::SpawnOptions spawn;
  spawn.argv = {options.executable,
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                kLoopbackOnlyResolver,
                "--remote-debugging-address=127.0.0.1",
                "--remote-debugging-port=0",
                fmt::format("--user-data-dir={}", profile->string())};
  spawn.argv.insert(spawn.argv.end(), options.extra_args.begin(), options.extra_args.end());
  spawn.argv.push_back("about:blank");
  spawn.stdin_mode = util::Stdio::null;
  spawn.stdout_mode = util::Stdio::null;
  spawn.stderr_mode = util::Stdio::null;
  auto child = util::spawn(spawn);
  // No TestChromium owns the profile yet, so it is removed by hand here.
  if (!child) {
    std::error_code ec;
    std::filesystem::remove_all(*profile, ec);
    return fail(child.error().message());
  }
  // From here on the object owns child and profile: each failure return below destroys it, which
  // kills the browser and deletes the directory.
  std::unique_ptr<TestChromium> chromium(new TestChromium(std::move(*child), std::move(*profile)));

  const auto limit = scaled(options.start_limit);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto port_file = chromium->profile_ / "DevToolsActivePort";
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto active = read_active_port(port_file)) {
      chromium->port_ = active->first;
      chromium->ws_url_ = fmt::format("ws://127.0.0.1:{}{}", active->first, active->second);
      return chromium;
    }
    // The outer test is for a failed query, which just keeps polling; the inner one is for a child
    // that has exited.
    if (auto ended = chromium->child_.try_wait(); ended && *ended) {
      return fail(fmt::format("chromium ended before it announced its DevTools port: {}", (*ended)->describe()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(fmt::format("chromium did not write {} within {} ms", port_file.string(), limit.count()));
}

void TestChromium::kill() {
  child_.kill_group(SIGKILL);
  (void)child_.wait();
}

TestChromium::~TestChromium() {
  // The browser must be gone first, or it could still write into the profile during removal.
  kill();
  std::error_code ec;
  std::filesystem::remove_all(profile_, ec);
}

}  // namespace corvane::testing
