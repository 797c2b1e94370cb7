/*
 * Connects the state commands to the state library and shapes its results into answers. Saving and
 * loading work on the live browser, so each asks for the active page's session first and ends
 * there when it has none. The file commands ask for no browser and go by the namespace alone. A
 * load that succeeds also updates the daemon's own notes on what was loaded; a load that fails
 * returns before those notes change.
 */
#include "cli/src/native/actions/persistence/state_commands.hpp"

#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/state/save_load.hpp"
#include "cli/src/native/state/state_commands.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<Result<Json>> handle_state_save(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  std::optional<std::string> path;
  // A missing or non-text `path` is no error here: the optional stays empty, and the restore key,
  // session and namespace go along for the default file.
  if (const std::string* given = json::text_member(command, "path")) path = *given;
  auto op = state::save_state_for_namespace(*state.browser->client, std::move(*session),
                                            state.browser->visited_origins, std::move(path), state.restore_key,
                                            state.session, state.namespace_name, state.browser->kept_indexed_db);
  auto saved = co_await std::move(op);
  if (!saved) co_return fail(std::move(saved.error()));
  Json answer{{"path", std::move(saved->path)}, {"saved", true}};
  if (!saved->skipped.empty()) answer["skipped"] = std::move(saved->skipped);
  co_return answer;
}

awaitable<Result<Json>> handle_state_load(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* path = json::text_member(command, "path");
  if (!path) co_return fail("Missing 'path' parameter");
  // Awaited before the load begins, so a refused load writes nothing into the browser.
  auto checking = ensure_state_replay_supported_by_active_domain_filter(state, "state load");
  if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  auto op = state::load_state(state.browser->client, std::move(*session), *path,
                              state.timeout_ms(command));
  auto loaded = co_await std::move(op);
  if (!loaded) co_return fail(std::move(loaded.error()));
  // Must come before `skipped` is moved out of the result below, and only after the load has
  // succeeded.
  note_loaded_origins(state, *loaded);
  mark_explicit_storage_state_loaded(state, *path);
  Json answer{{"loaded", true}, {"path", *path}};
  if (!loaded->skipped.empty()) answer["skipped"] = std::move(loaded->skipped);
  co_return answer;
}

awaitable<Result<Json>> handle_state_file_command(const Json& command, DaemonState& state) {
  std::optional<std::string_view> ns;
  // The view borrows the state's string; no co_await stands between here and its use, so the
  // string can't change under it.
  if (state.namespace_name) ns = *state.namespace_name;
  auto answer = state::dispatch_state_command_for_namespace(command, ns);
  if (!answer) co_return fail("Unknown state command");
  co_return std::move(*answer);
}

}  // namespace corvane::actions
