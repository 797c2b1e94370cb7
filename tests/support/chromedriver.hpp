#pragma once
// chromedriver with the local Chromium for the tests of the WebDriver side:
// the driver on a port of its choice (ended with its group) and a headless
// browser session opened and ended through it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/webdriver/webdriver_client.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/http.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/chromium_args.hpp"

namespace corvane::testing {

inline constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

struct ChromeDriver {
  util::ChildProcess process;
  std::uint16_t port = 0;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// One start of the driver, or why it did not start: how it ended and what it
// printed (its own complaints go to the test's error output).
inline Result<ChromeDriver> start_chromedriver_once() {
  using namespace std::chrono_literals;
  util::SpawnOptions options;
  options.argv = {kChromeDriver, "--port=0"};
  options.stdout_mode = util::Stdio::pipe;
  options.stderr_mode = util::Stdio::inherit;
  auto child = util::spawn(options);
  if (!child) return fail(child.error().message());
  const std::regex started("started successfully on port (\\d+)");
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto readable = util::wait_readable(child->stdout_pipe().get(), deadline);
    if (!readable || !*readable) break;
    char chunk[512];
    ssize_t n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
    std::smatch port;
    if (std::regex_search(output, port, started))
      return ChromeDriver{std::move(*child), static_cast<std::uint16_t>(std::stoi(port[1].str()))};
  }
  auto ended = child->wait_for(1s);
  const std::string how = ended && *ended ? (*ended)->describe() : "still running, no port announced";
  return fail(fmt::format("chromedriver did not start ({}); it printed: {}", how, output));
}

// The driver on a port of its choice. It takes a free port on [::1] and then
// the same one on 127.0.0.1, and exits ("IPv4 port not available") when some
// other server of the machine already listens there: it is then started anew.
inline Result<ChromeDriver> start_chromedriver() {
  Result<ChromeDriver> started = start_chromedriver_once();
  for (int attempt = 1; attempt < 5 && !started && started.error().find("port not available") != std::string::npos;
       ++attempt)
    started = start_chromedriver_once();
  return started;
}

// A new headless session with `args` beside the test flags: its id, or the
// driver's failure.
inline Result<std::string> open_driver_session(runtime::Runtime& rt, const webdriver::WebDriverClient& client,
                                               json::Json args) {
  for (const auto& arg : kChromiumTestArgs) args.push_back(arg);
  json::Json capabilities{
      {"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
  auto created = runtime::block_on(rt, client.post("/session", capabilities));
  if (!created) return fail(std::move(created.error()));
  return created->at("/value/sessionId"_json_pointer).get<std::string>();
}

inline void end_driver_session(const ChromeDriver& driver, const std::string& session) {
  using namespace std::chrono_literals;
  http::Request end;
  end.method = "DELETE";
  end.url = driver.base_url() + "/session/" + session;
  end.timeout = 20s;
  (void)http::fetch(end);
}

// A test with chromedriver, its client and one session, both ended after it.
class DriverSessionTest : public ::testing::Test {
 protected:
  // Skips without chromedriver; a step that fails fails the test. Callers
  // go on only when neither happened.
  void open_session(json::Json args) {
    if (::access(kChromeDriver, X_OK) != 0) GTEST_SKIP() << "no chromedriver";
    auto started = start_chromedriver();
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    client.emplace(driver->port);
    auto created = open_driver_session(rt, *client, std::move(args));
    ASSERT_TRUE(created) << created.error();
    session = *created;
  }
  bool session_open() const { return !IsSkipped() && !HasFatalFailure(); }
  void go_to(const std::string& url) {
    auto opened = runtime::block_on(rt, client->post("/session/" + session + "/url", {{"url", url}}));
    ASSERT_TRUE(opened) << opened.error();
  }
  void TearDown() override {
    if (!session.empty()) end_driver_session(*driver, session);
    if (driver) driver->process.kill_and_wait_group();
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::optional<ChromeDriver> driver;
  std::optional<webdriver::WebDriverClient> client;
  std::string session;
};

}  // namespace corvane::testing
