#pragma once
// The restore settings a command may carry (`restoreKey`, `restoreSave`,
// `restoreCheckUrl`, `restoreCheckText`, `restoreCheckFn`) and the automatic
// save of session state under the restore key.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/state/origin_writes.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// A restore key names its files: a valid session name of at most 200 bytes;
// else the session-name rule's message.
Result<void> check_restore_key(std::string_view key);

// A non-empty `restoreKey` must pass `check_restore_key`; a text
// `restoreSave` must be "auto", "always" or "never".
Result<void> validate_restore_config_from_command(const Json& command);
// The command's non-empty `restoreKey` differs from the session's.
bool command_changes_restore_key(const Json& command, const DaemonState& state);
// Validates, then writes the command's restore settings into the state: a new
// key starts fresh bookkeeping ("pending", "not_attempted"); any check key
// replaces all three checks, and changed checks re-arm the validation of a
// loaded state (or, all cleared, forgive a failed one).
Result<void> apply_restore_config_from_command(const Json& command, DaemonState& state);

// Saves the browser's state under the restore key by the save policy and
// records the outcome in `save_status`; the path written, or nothing. After
// a save only the origins it could not read count as changed.
boost::asio::awaitable<Result<std::optional<std::string>>> auto_save_restore_state(DaemonState& state);
// Records that the state file `path` was loaded on request (the launch's
// storage state, "state_load"): "loaded", its path, no failure, no checks
// pending, the save "not_attempted". Nothing is recorded while the session
// has no restore key and its restore is "not_configured".
void mark_explicit_storage_state_loaded(DaemonState& state, const std::string& path);
// The origins a load wrote are origins the session has: later saves read
// them, and the next automatic save counts them as changed. The databases
// the load named are kept for those saves.
void note_loaded_origins(DaemonState& state, const state::WrittenOrigins& loaded);
// Runs the checks of a restored state that still awaits them, once, and
// records "loaded" or "loaded_but_invalid" with the failure.
boost::asio::awaitable<void> validate_restore_if_pending(DaemonState& state);

}  // namespace corvane::actions
