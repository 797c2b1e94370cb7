#include "cli/src/native/webmcp/runtime_state.hpp"

namespace corvane::webmcp {

void RuntimeState::clear_invocations() {
  for (auto& [id, record] : invocations) {
    if (record.ended) continue;
    record.ended = true;
    record.end_reason = kContextChanged;
  }
  early_completions.clear();
}

}  // namespace corvane::webmcp
