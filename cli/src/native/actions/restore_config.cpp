#include "cli/src/native/actions/restore_config.hpp"

#include <fmt/format.h>

#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

namespace {

using json::text_member;

bool valid_save_policy(std::string_view policy) {
  return policy == "auto" || policy == "always" || policy == "never";
}

std::string invalid_save_policy(std::string_view policy) {
  return fmt::format("Invalid restore save policy '{}'. Use auto, always, or never.", policy);
}

}  // namespace

Result<void> validate_restore_config_from_command(const Json& command) {
  if (const auto* key = text_member(command, "restoreKey"); key && !key->empty() &&
                                                             !validation::is_valid_session_name(*key))
    return fail(validation::session_name_error(*key));
  if (const auto* save = text_member(command, "restoreSave"); save && !valid_save_policy(*save))
    return fail(invalid_save_policy(*save));
  return {};
}

bool command_changes_restore_key(const Json& command, const DaemonState& state) {
  const auto* key = text_member(command, "restoreKey");
  return key && !key->empty() && state.restore_key != *key;
}

Result<void> apply_restore_config_from_command(const Json& command, DaemonState& state) {
  if (auto valid = validate_restore_config_from_command(command); !valid) return valid;
  if (command_changes_restore_key(command, state)) {
    state.restore_key = *text_member(command, "restoreKey");
    state.restore_status = "pending";
    state.save_status = "not_attempted";
  }
  if (const auto* save = text_member(command, "restoreSave")) state.restore_save = *save;
  if (const auto* url = text_member(command, "restoreCheckUrl")) state.restore_check_url = *url;
  if (const auto* text = text_member(command, "restoreCheckText")) state.restore_check_text = *text;
  if (const auto* fn = text_member(command, "restoreCheckFn")) state.restore_check_fn = *fn;
  return {};
}

boost::asio::awaitable<Result<std::optional<std::string>>> auto_save_restore_state(DaemonState& state) {
  co_await validate_restore_if_pending(state);
  auto outcome = [&](std::string status) {
    state.save_status = std::move(status);
    state.restore_saved_path.reset();
  };
  if (!state.restore_key) {
    outcome("not_configured");
    co_return std::optional<std::string>{};
  }
  if (state.restore_save == "never") {
    outcome("disabled");
    co_return std::optional<std::string>{};
  }
  if (!valid_save_policy(state.restore_save)) {
    outcome("invalid_policy");
    co_return fail(invalid_save_policy(state.restore_save));
  }
  if (state.restore_save == "auto" && state.restore_failed) {
    outcome("skipped_restore_failed");
    co_return std::optional<std::string>{};
  }
  if (!state.browser) {
    outcome("no_browser");
    co_return std::optional<std::string>{};
  }
  // Writing cookies and storage to a state file belongs to the state store,
  // which this build does not have yet.
  outcome("error");
  co_return fail("Saving session state is not available yet");
}

void mark_explicit_storage_state_loaded(DaemonState& state, const std::string& path) {
  if (!state.restore_key && state.restore_status == "not_configured") return;
  state.restore_status = "loaded";
  state.restore_status_detail.reset();
  state.restore_loaded_path = path;
  state.restore_failed = false;
  state.restore_validation_pending = false;
  state.save_status = "not_attempted";
  state.restore_saved_path.reset();
}

boost::asio::awaitable<void> validate_restore_if_pending(DaemonState& state) {
  // The restore checks run against a restored state; without the state store
  // nothing is ever restored, so nothing awaits them.
  co_return;
}

}  // namespace corvane::actions
