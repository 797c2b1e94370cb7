#pragma once
// The Lightpanda engine: found on PATH or in the home directory, started with
// "serve" on a free loopback port, its output kept in two small line buffers
// until its DevTools endpoint answers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

struct LightpandaLaunchOptions {
  std::optional<std::string> executable_path;
  std::optional<std::string> proxy;
};

// The last lines of one output stream.
struct LineBuffer {
  static constexpr std::size_t kMaxLines = 40;
  std::mutex mutex;
  std::deque<std::string> lines;
};

struct LaunchLogBuffer {
  std::shared_ptr<LineBuffer> stdout_lines;
  std::shared_ptr<LineBuffer> stderr_lines;
};

class LightpandaProcess {
 public:
  LightpandaProcess(util::ChildProcess child, std::string ws_url);
  LightpandaProcess(LightpandaProcess&& other) noexcept;
  LightpandaProcess& operator=(LightpandaProcess&&) noexcept;
  ~LightpandaProcess();

  const std::string& ws_url() const { return ws_url_; }
  int pid() const;
  // Kills the engine (with its process group) and reaps it.
  void kill();

 private:
  std::optional<util::ChildProcess> child_;
  std::string ws_url_;
};

boost::asio::awaitable<Result<LightpandaProcess>> launch_lightpanda(LightpandaLaunchOptions options);

std::optional<std::string> find_lightpanda();
std::vector<std::string> build_lightpanda_serve_args(std::uint16_t port, const std::optional<std::string>& proxy);
// Takes the child's stdout and stderr pipes and drains each on a detached
// thread that ends at the end of its stream (the handles are not kept: the
// threads end with the engine's output).
Result<LaunchLogBuffer> start_log_drainers(util::ChildProcess& child);
void drain_reader(util::UniqueFd fd, std::shared_ptr<LineBuffer> buffer);
void push_bounded(LineBuffer& buffer, std::string line);
boost::asio::awaitable<Result<std::string>> wait_for_lightpanda_ready(util::ChildProcess& child, std::uint16_t port,
                                                                      const LaunchLogBuffer& logs,
                                                                      std::chrono::milliseconds limit);
std::string lightpanda_launch_error(std::string_view message, const LaunchLogBuffer& logs,
                                    const std::optional<std::string>& last_probe_error);

}  // namespace corvane::cdp
