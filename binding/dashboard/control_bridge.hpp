#pragma once
// The dashboard control socket `<session>.sock` and the thread that serves
// it. The session belongs to its Python object, so the socket runs no
// command: it answers each request line with a refusal, except a request to
// detach, which removes the sidecar files.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::binding::dashboard {

inline constexpr std::size_t kMaxControlLine = 16384;

struct ControlAnswer {
  std::string reply;    // compact JSON and "\n"
  bool detach = false;  // "quit", "exit" or "close"
};

// The answer to one request line: a JSON object whose text `action` is read;
// anything else counts as the action "unknown".
ControlAnswer answer_control_line(std::string_view line, std::string_view session);

// The bridge thread. Dropping it asks the thread to stop and waits up to
// 750 ms for it; a thread that has not finished by then is left to end alone.
class ControlBridge {
 public:
  // Starts serving `listener` (bound, non-blocking) on a thread of its own.
  static Result<std::unique_ptr<ControlBridge>> start(util::UniqueFd listener, std::filesystem::path dir,
                                                      std::string session);
  ControlBridge(const ControlBridge&) = delete;
  ControlBridge& operator=(const ControlBridge&) = delete;
  ~ControlBridge();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  ControlBridge() = default;
  std::filesystem::path socket_path_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<std::atomic<bool>> finished_flag_;
  std::thread thread_;
};

}  // namespace corvane::binding::dashboard
