/*
 * Reports what the daemon's state holds, without sending anything to the browser. The main report
 * is one JSON object built from the state and the process id, and its handler only wraps it as a
 * result. The other two answer with a fixed note and with the address of the connected browser.
 */
#include "cli/src/native/actions/session/session_info.hpp"

#include <unistd.h>

#include "cli/src/connection/socket_dir.hpp"

namespace corvane::actions {

namespace {

// An unset value keeps its key in the report with null, so a reader can tell it from an empty
// string.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json session_info(const DaemonState& state) {
  // A view into `state.namespace_name`, not a copy; it is used only within this call, while the
  // state is there to back it.
  std::optional<std::string_view> ns;
  if (state.namespace_name) ns = *state.namespace_name;
  // json::dump replaces invalid UTF-8 when the response is written.
  std::string socket_dir = connection::get_socket_dir_for_namespace(ns).string();
  // Guards the page count below: `state.browser` may be empty, and the count is then 0.
  bool launched = state.browser.has_value();
  Json launch_hash = state.launch_hash ? Json(*state.launch_hash) : Json(nullptr);
  // `browserLaunched`, `engine` and `launchHash` appear both at the top level and in
  // `effectiveLaunch`. Both places take the same values, so a change to one must be made to the
  // other.
  return Json{
      {"session", state.session},
      {"namespace", text_or_null(state.namespace_name)},
      {"socketDir", socket_dir},
      {"backgroundPid", static_cast<std::int64_t>(::getpid())},
      {"browserLaunched", launched},
      {"pageCount", launched ? state.browser->pages.size() : 0},
      {"engine", state.engine},
      {"launchHash", launch_hash},
      {"compatibilityStatus", "current"},
      {"effectiveLaunch", {{"browserLaunched", launched}, {"engine", state.engine}, {"launchHash", launch_hash}}},
      {"restoreKey", text_or_null(state.restore_key)},
      {"restoreStatus", state.restore_status},
      {"restoreStatusDetail", text_or_null(state.restore_status_detail)},
      {"restoreLoadedPath", text_or_null(state.restore_loaded_path)},
      {"restoreValidationPending", state.restore_validation_pending},
      {"restoreSave", state.restore_save},
      {"saveStatus", state.save_status},
      {"restoreSavedPath", text_or_null(state.restore_saved_path)},
      {"restoreCheckUrl", text_or_null(state.restore_check_url)},
      {"restoreCheckText", text_or_null(state.restore_check_text)},
      {"restoreCheckFn", text_or_null(state.restore_check_fn)},
  };
}

boost::asio::awaitable<Result<Json>> handle_session_info(DaemonState& state) { co_return session_info(state); }

boost::asio::awaitable<Result<Json>> handle_pause(DaemonState&) {
  co_return Json{{"paused", true}, {"note", "Use DevTools to inspect. The daemon remains running."}};
}

Result<Json> handle_cdp_url(const DaemonState& state) {
  // Unlike the session report, which works without a browser, this has no answer to give before
  // one is launched.
  if (!state.browser) return fail("Browser not launched");
  return Json{{"cdpUrl", state.browser->ws_url}};
}

}  // namespace corvane::actions
