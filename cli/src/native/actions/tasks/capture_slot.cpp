/*
 * Decides whether an attachment is the recorder's own, reading the shared slot under its mutex; an
 * empty slot owns none.
 */
#include "cli/src/native/actions/tasks/capture_slot.hpp"

namespace corvane::recording {

bool owns_attachment(const CaptureSlot& slot, std::string_view target_id, std::string_view session_id) {
  std::lock_guard lock(slot.mutex);
  if (!slot.session) return false;
  if (slot.session->session_id) return *slot.session->session_id == session_id;
  return slot.session->target_id == target_id;
}

}  // namespace corvane::recording
