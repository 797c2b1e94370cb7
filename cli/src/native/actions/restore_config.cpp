#include "cli/src/native/actions/restore_config.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/src/native/actions/restore_files.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/native/actions/waits/wait_primitives.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/util/url.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"

namespace corvane::actions {

namespace {

using json::member;
using json::text_member;

constexpr std::uint64_t kRestoreCheckLimitMs = 2000;

bool valid_save_policy(std::string_view policy) {
  return policy == "auto" || policy == "always" || policy == "never";
}

std::string invalid_save_policy(std::string_view policy) {
  return fmt::format("Invalid restore save policy '{}'. Use auto, always, or never.", policy);
}

// The checks run against a restored state.
using RestoreChecks = std::array<std::optional<std::string>, 3>;

RestoreChecks checks_of(const DaemonState& state) {
  return {state.restore_check_url, state.restore_check_text, state.restore_check_fn};
}

void mark_restore_valid(DaemonState& state) {
  state.restore_status = "loaded";
  state.restore_status_detail.reset();
  state.restore_failed = false;
}

// The URL pattern, the page text and the page predicate, in this order, each
// within the session's time-out but at most 2 s; the first failure is the
// outcome. Without a browser there is nothing to check.
boost::asio::awaitable<Result<void>> validate_restored_state(DaemonState& state) {
  if (!state.browser) co_return Result<void>{};
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::uint64_t timeout = std::min<std::uint64_t>(state.default_timeout_ms, kRestoreCheckLimitMs);
  if (state.restore_check_url) {
    auto reading = state.browser->get_url();
    const std::string url = (co_await std::move(reading)).value_or("");
    if (!network::route_url_matches(*state.restore_check_url, url))
      co_return fail(fmt::format("restore URL validation failed: '{}' did not match '{}'", url,
                                 *state.restore_check_url));
  }
  auto& client = *state.browser->client;
  if (state.restore_check_text) {
    auto waiting = wait_for_text(client, *session, *state.restore_check_text, timeout);
    if (auto found = co_await std::move(waiting); !found) co_return found;
  }
  if (state.restore_check_fn) {
    auto waiting = wait_for_function(client, *session, *state.restore_check_fn, timeout);
    if (auto passed = co_await std::move(waiting); !passed) co_return passed;
  }
  co_return Result<void>{};
}

// The origins whose storage can have changed since the last automatic
// save: those navigated to since, and those of the open tabs.
std::set<std::string> changed_origins(const DaemonState& state) {
  std::set<std::string> origins = state.browser->origins_since_save;
  for (const auto& page : state.browser->pages)
    if (auto parsed = url::parse(page.url))
      if (std::string origin = url::origin(*parsed); origin != "null") origins.insert(std::move(origin));
  return origins;
}

}  // namespace

Result<void> check_restore_key(std::string_view key) {
  if (!validation::is_valid_session_name(key)) return fail(validation::session_name_error(key));
  if (!validation::is_safe_file_name_part(key)) return fail(validation::unsafe_session_name_error(key));
  return {};
}

Result<void> validate_restore_config_from_command(const Json& command) {
  if (const auto* key = text_member(command, "restoreKey"); key && !key->empty())
    if (auto checked = check_restore_key(*key); !checked) return checked;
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
  const RestoreChecks before = checks_of(state);
  if (const auto* key = text_member(command, "restoreKey"); key && !key->empty()) {
    if (state.restore_key != *key) {
      state.restore_status = "pending";
      state.restore_status_detail.reset();
      state.restore_loaded_path.reset();
      state.restore_failed = false;
      state.restore_validation_pending = false;
      state.save_status = "not_attempted";
      state.restore_saved_path.reset();
    }
    state.restore_key = *key;
    if (state.restore_status == "not_configured") state.restore_status = "pending";
  }
  if (const Json* save = member(command, "restoreSave"))
    state.restore_save = save->is_string() ? save->get<std::string>() : std::string("auto");

  const bool checks_given = member(command, "restoreCheckUrl") || member(command, "restoreCheckText") ||
                            member(command, "restoreCheckFn");
  if (!checks_given) return {};
  state.restore_check_url = text_key(command, "restoreCheckUrl");
  state.restore_check_text = text_key(command, "restoreCheckText");
  state.restore_check_fn = text_key(command, "restoreCheckFn");
  const RestoreChecks after = checks_of(state);
  if (after == before) return {};
  const bool loaded = state.restore_status == "loaded" || state.restore_status == "loaded_but_invalid";
  if (after == RestoreChecks{}) {
    // No checks left: a failed validation is forgiven.
    state.restore_validation_pending = false;
    if (state.restore_status == "loaded_but_invalid") mark_restore_valid(state);
  } else if (loaded) {
    // New checks run against the loaded state after this command.
    mark_restore_valid(state);
    state.restore_validation_pending = true;
  }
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
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));  // the bookkeeping stays as it was
  auto saving = save_auto_state_transactional_for_namespace(*state.browser->client, std::move(*session),
                                                            *state.restore_key, state.session, state.namespace_name,
                                                            state.browser->visited_origins, changed_origins(state),
                                                            state.browser->kept_indexed_db);
  auto saved = co_await std::move(saving);
  if (!saved) {
    outcome("error");
    co_return fail(std::move(saved.error()));
  }
  // What this save could not read kept its old record: the next save tries it again.
  state.browser->origins_since_save = {saved->skipped.begin(), saved->skipped.end()};
  state.save_status = "saved";
  state.restore_saved_path = saved->path;
  state.last_autosave_at = Clock::now();
  co_return std::optional<std::string>(std::move(saved->path));
}

void note_loaded_origins(DaemonState& state, const state::WrittenOrigins& loaded) {
  if (!state.browser) return;
  for (const auto& origin : loaded.written) {
    state.browser->visited_origins.insert(origin);
    state.browser->origins_since_save.insert(origin);
  }
  for (const auto& [origin, databases] : loaded.indexed_db) state.browser->kept_indexed_db[origin] = databases;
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
  if (!state.restore_validation_pending) co_return;
  state.restore_validation_pending = false;  // the checks run once
  auto checking = validate_restored_state(state);
  auto checked = co_await std::move(checking);
  if (checked) {
    mark_restore_valid(state);
    co_return;
  }
  state.restore_status = "loaded_but_invalid";
  state.restore_status_detail = std::move(checked.error());
  state.restore_failed = true;
}

}  // namespace corvane::actions
