#pragma once
// The screen recorder's own attachment to the page it records. The event
// handling of the engine leaves that attachment alone.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::recording {

struct CaptureSession {
  std::string target_id;
  std::optional<std::string> session_id;  // unknown until the attach reply
};

// Shared by the recorder, the event drain and the request-interception task;
// the mutex is held only to store or read the session.
struct CaptureSlot {
  mutable std::mutex mutex;
  std::optional<CaptureSession> session;
};
using SharedCaptureSlot = std::shared_ptr<CaptureSlot>;

// True when (target id, session id) is the recorder's capture attachment:
// by session id, or by target id while its session id is not yet known.
bool owns_attachment(const CaptureSlot& slot, std::string_view target_id, std::string_view session_id);

}  // namespace corvane::recording
