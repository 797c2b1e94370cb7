/*
 * Maps action names to the handlers that run them, and answers by name how an action is to be
 * treated in various browser states. The handlers sit in one map, built on first use and open to
 * later additions. The yes-or-no questions search fixed name lists that are independent of the
 * map: a name can be listed without having a row, and a row needs no listing. The last function
 * turns a command into the names to be judged by policy, its own action first and then what it
 * entails, such as a navigation, a plugin's use or an implied launch.
 */
#include "cli/src/native/actions/action_table.hpp"

#include <array>
#include <map>

#include "cli/src/native/actions/auth/auth_login.hpp"
#include "cli/src/native/actions/auth/credential_commands.hpp"
#include "cli/src/native/actions/confirm.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/launch/launch_command.hpp"
#include "cli/src/native/actions/launch/launch_plugins.hpp"
#include "cli/src/native/actions/launch/webdriver_launch.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/navigation/tabs.hpp"
#include "cli/src/native/actions/emulation/emulation.hpp"
#include "cli/src/native/actions/network/network_settings.hpp"
#include "cli/src/native/actions/network/routes.hpp"
#include "cli/src/native/actions/interaction/click_commands.hpp"
#include "cli/src/native/actions/interaction/mouse_commands.hpp"
#include "cli/src/native/actions/interaction/touch_commands.hpp"
#include "cli/src/native/actions/audit/audit_command.hpp"
#include "cli/src/native/actions/page/content.hpp"
#include "cli/src/native/actions/page/dialog.hpp"
#include "cli/src/native/actions/page/frames.hpp"
#include "cli/src/native/actions/persistence/cookie_commands.hpp"
#include "cli/src/native/actions/persistence/state_commands.hpp"
#include "cli/src/native/actions/persistence/storage_commands.hpp"
#include "cli/src/native/actions/interaction/focus_scroll.hpp"
#include "cli/src/native/actions/interaction/forms.hpp"
#include "cli/src/native/actions/interaction/keyboard.hpp"
#include "cli/src/native/actions/interaction/locators.hpp"
#include "cli/src/native/actions/interaction/role_locator.hpp"
#include "cli/src/native/actions/interaction/queries.hpp"
#include "cli/src/native/actions/scripts/scripts.hpp"
#include "cli/src/native/actions/screenshot/screenshot.hpp"
#include "cli/src/native/actions/waits/waits.hpp"
#include "cli/src/native/actions/session/session_info.hpp"
#include "cli/src/native/actions/snapshot/snapshot.hpp"
#include "cli/src/native/actions/stream/screencast_commands.hpp"
#include "cli/src/native/actions/stream/stream_commands.hpp"
#include "cli/src/native/actions/diff/diff_commands.hpp"
#include "cli/src/native/actions/pdf/pdf_command.hpp"
#include "cli/src/native/actions/read/read_command.hpp"
#include "cli/src/native/actions/inspect/inspect_command.hpp"
#include "cli/src/native/actions/react/inspect.hpp"
#include "cli/src/native/actions/react/renders.hpp"
#include "cli/src/native/actions/react/suspense.hpp"
#include "cli/src/native/actions/react/tree.hpp"
#include "cli/src/native/actions/recording/recording_commands.hpp"
#include "cli/src/native/actions/downloads/download_commands.hpp"
#include "cli/src/native/actions/tracing/tracing_commands.hpp"
#include "cli/src/native/actions/traffic/console_commands.hpp"
#include "cli/src/native/actions/traffic/har_commands.hpp"
#include "cli/src/native/actions/traffic/request_commands.hpp"
#include "cli/src/native/actions/vitals/vitals_command.hpp"
#include "cli/src/native/actions/webmcp/webmcp_commands.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {

namespace {

using json::text_member;

// Actions that bring no launch with them: policy_actions_for_command adds no "launch" name for
// these even when its needs_launch argument is true. "launch" is itself an entry, so an explicit
// launch is not counted as causing a second one. The empty name is an entry too, so an empty
// action gets the same answer. Of the state commands, those that go to the shared state file
// handler are here, while "state_save" and "state_load" are not.
constexpr std::array<std::string_view, 28> kSkipLaunch = {
    "",           "read",          "deny",          "close",           "launch",          "confirm",
    "har_stop",   "auth_save",     "auth_show",     "auth_list",       "auth_delete",     "state_list",
    "state_show", "state_clear",   "state_clean",   "state_rename",    "device_list",     "session_info",
    "stream_enable", "stream_status", "stream_disable", "webmcp_result", "webmcp_cancel", "credentials_set",
    "credentials_get", "credentials_list", "credentials_delete", "__corvane_internal_shutdown"};

// A list of refusals, so a name missing from it is not refused, the reverse of the three "allowed"
// lists below. Paired actions appear together, as with "route" and "unroute"; a new start and stop
// pair should be added as a pair, or one half would pass while the other is refused. "har_stop" is
// also in kSkipLaunch, so both questions are answered yes for it.
constexpr std::array<std::string_view, 15> kWebDriverRefused = {
    "a11y",          "screencast_start", "screencast_stop", "trace_start", "trace_stop",
    "profiler_start", "profiler_stop",   "route",           "unroute",     "expose",
    "addscript",     "addinitscript",    "network",         "har_start",   "har_stop"};

// A list of permissions: whatever is not named here is not allowed, including actions added to the
// table later. An open JavaScript dialog holds up the page's scripts until it is answered, so an
// action that needs the page to run something may not finish. "dialog" has to stay in the list, or
// the command for dealing with the dialog would be disallowed along with the rest.
constexpr std::array<std::string_view, 8> kDialogAllowed = {"url",        "title",      "dialog",     "tab_new",
                                                            "tab_list",   "tab_close",  "screenshot", "tab_switch"};

// Names that load a document afresh or deal with tabs and windows, rather than ones that ask the
// present document for something. It differs from the dialog list in both directions: "url",
// "title" and "screenshot" are absent here, while "navigate", "reload" and "window_new" are added.
constexpr std::array<std::string_view, 7> kCrashAllowed = {"navigate",  "reload",     "tab_new", "tab_list",
                                                           "tab_close", "tab_switch", "window_new"};

// A strict subset of the crash list, without "navigate", "reload" and "tab_close". What remains
// opens a tab or window, lists the tabs or switches to one, so none of it depends on the closed
// tab still being there.
constexpr std::array<std::string_view, 4> kClosedTabAllowed = {"tab_new", "tab_list", "tab_switch", "window_new"};

// Input that may start a navigation: clicks, keys, form controls and the
// locators' actions.
constexpr std::array<std::string_view, 27> kMayNavigate = {
    "find", "nth", "getbyrole", "getbytext", "getbylabel", "getbyplaceholder", "getbyalttext", "getbytitle",
    "getbytestid", "click", "dblclick", "tap", "press", "keydown", "keyup", "keyboard", "type", "inserttext",
    "input_keyboard", "mouse", "input_mouse", "mouseup", "check", "uncheck", "select", "multiselect", "dispatch"};

// What reads the document or looks in it for an element.
constexpr std::array<std::string_view, 50> kReadsDocument = {
    "find", "nth", "getbyrole", "getbytext", "getbylabel", "getbyplaceholder", "getbyalttext", "getbytitle",
    "getbytestid", "snapshot", "a11y", "title", "content", "gettext", "innertext", "innerhtml", "inputvalue",
    "getattribute", "isvisible", "isenabled", "ischecked", "count", "boundingbox", "styles", "evaluate", "evalhandle",
    "screenshot", "diff_snapshot", "pdf", "click", "dblclick", "hover", "tap", "fill", "type", "check", "uncheck",
    "select", "multiselect", "clear", "selectall", "setvalue", "upload", "focus", "dispatch", "scroll",
    "scrollintoview", "highlight", "drag", "press"};

// What the browser answers itself, from the document the page committed,
// while the page waits for a navigation's answer and runs nothing.
constexpr std::array<std::string_view, 2> kAnsweredByBrowser = {"url", "title"};

// N is deduced from the argument, so lists of different lengths share one search. The count
// written in each list's declaration has to match its names: too small a count does not compile,
// while too large a count compiles and pads the list with empty views, which would then make an
// empty action match.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  // Compares whole names byte by byte, so case matters and a prefix does not match: "click" is
  // found in kMayNavigate, but "Click" and "clic" are not. A plain scan is enough because the
  // longest list has 50 names and the entries need not be kept in any order.
  for (auto n : names)
    if (n == name) return true;
  return false;
}

using Table = std::map<std::string, Handler, std::less<>>;

// Holding the map inside a function means it is built at the first call, so a register_handler
// call made during another source file's static initialisation still finds it complete. The
// language guards that first construction against concurrent calls, but not later changes: a
// registration must not overlap a lookup or another registration on a different thread.
Table& table() {
  // Several names share a handler: "set_media" and "emulatemedia", "user_agent" and "useragent",
  // and the "auth_" and "credentials_" forms of list and delete. A change to such a handler
  // reaches both names. The five state file actions also share one, which has to tell them apart
  // from the command it is given. "credentials" is no relative of the "credentials_" rows and goes
  // to handle_http_credentials. The "cdp_url" row is a coroutine of its own because its handler
  // returns a plain result, which must be wrapped to match the awaitable type of the other rows.
  static Table handlers = {
      {"session_info", [](HandlerArgs a) { return handle_session_info(a.state); }},
      {"pause", [](HandlerArgs a) { return handle_pause(a.state); }},
      {"cdp_url", [](HandlerArgs a) -> boost::asio::awaitable<Result<Json>> { co_return handle_cdp_url(a.state); }},
      {"confirm", [](HandlerArgs a) { return handle_confirm(a.command, a.state); }},
      {"deny", [](HandlerArgs a) { return handle_deny(a.command, a.state); }},
      {"close", [](HandlerArgs a) { return handle_close(a.state); }},
      {"launch", [](HandlerArgs a) { return handle_launch(a.command, a.state); }},
      {"device_list", [](HandlerArgs) { return handle_device_list(); }},
      {"navigate", [](HandlerArgs a) { return handle_navigate(a.state, a.command); }},
      {"back", [](HandlerArgs a) { return handle_back(a.state); }},
      {"forward", [](HandlerArgs a) { return handle_forward(a.state); }},
      {"reload", [](HandlerArgs a) { return handle_reload(a.state); }},
      {"tab_new", [](HandlerArgs a) { return handle_tab_new(a.state, a.command); }},
      {"tab_list", [](HandlerArgs a) { return handle_tab_list(a.state); }},
      {"tab_close", [](HandlerArgs a) { return handle_tab_close(a.state, a.command); }},
      {"bringtofront", [](HandlerArgs a) { return handle_bringtofront(a.state); }},
      {"tab_switch", [](HandlerArgs a) { return handle_tab_switch(a.command, a.state); }},
      {"window_new", [](HandlerArgs a) { return handle_window_new(a.state, a.command); }},
      {"viewport", [](HandlerArgs a) { return handle_viewport(a.state, a.command); }},
      {"device", [](HandlerArgs a) { return handle_device(a.state, a.command); }},
      {"geolocation", [](HandlerArgs a) { return handle_geolocation(a.state, a.command); }},
      {"timezone", [](HandlerArgs a) { return handle_timezone(a.state, a.command); }},
      {"locale", [](HandlerArgs a) { return handle_locale(a.state, a.command); }},
      {"set_media", [](HandlerArgs a) { return handle_set_media(a.state, a.command); }},
      {"emulatemedia", [](HandlerArgs a) { return handle_set_media(a.state, a.command); }},
      {"permissions", [](HandlerArgs a) { return handle_permissions(a.state, a.command); }},
      {"user_agent", [](HandlerArgs a) { return handle_user_agent(a.state, a.command); }},
      {"useragent", [](HandlerArgs a) { return handle_user_agent(a.state, a.command); }},
      {"route", [](HandlerArgs a) { return handle_route(a.state, a.command); }},
      {"unroute", [](HandlerArgs a) { return handle_unroute(a.state, a.command); }},
      {"headers", [](HandlerArgs a) { return handle_headers(a.state, a.command); }},
      {"offline", [](HandlerArgs a) { return handle_offline(a.state, a.command); }},
      {"credentials", [](HandlerArgs a) { return handle_http_credentials(a.state, a.command); }},
      {"a11y", [](HandlerArgs a) { return handle_a11y(a.state, a.command); }},
      {"snapshot", [](HandlerArgs a) { return handle_snapshot(a.state, a.command); }},
      {"url", [](HandlerArgs a) { return handle_url(a.state); }},
      {"read", [](HandlerArgs a) { return handle_read(a.state, a.command); }},
      {"title", [](HandlerArgs a) { return handle_title(a.state); }},
      {"content", [](HandlerArgs a) { return handle_content(a.state); }},
      {"setcontent", [](HandlerArgs a) { return handle_setcontent(a.state, a.command); }},
      {"pushstate", [](HandlerArgs a) { return handle_pushstate(a.state, a.command); }},
      {"frame", [](HandlerArgs a) { return handle_frame(a.state, a.command); }},
      {"mainframe", [](HandlerArgs a) { return handle_mainframe(a.state); }},
      {"dialog", [](HandlerArgs a) { return handle_dialog(a.state, a.command); }},
      {"wait", [](HandlerArgs a) { return handle_wait(a.state, a.command); }},
      {"waitforurl", [](HandlerArgs a) { return handle_waitforurl(a.state, a.command); }},
      {"waitforloadstate", [](HandlerArgs a) { return handle_waitforloadstate(a.state, a.command); }},
      {"waitforfunction", [](HandlerArgs a) { return handle_waitforfunction(a.state, a.command); }},
      {"evaluate", [](HandlerArgs a) { return handle_evaluate(a.state, a.command); }},
      {"evalhandle", [](HandlerArgs a) { return handle_evalhandle(a.state, a.command); }},
      {"addscript", [](HandlerArgs a) { return handle_addscript(a.state, a.command); }},
      {"addstyle", [](HandlerArgs a) { return handle_addstyle(a.state, a.command); }},
      {"addinitscript", [](HandlerArgs a) { return handle_addinitscript(a.state, a.command); }},
      {"removeinitscript", [](HandlerArgs a) { return handle_removeinitscript(a.state, a.command); }},
      {"expose", [](HandlerArgs a) { return handle_expose(a.state, a.command); }},
      {"diff_snapshot", [](HandlerArgs a) { return handle_diff_snapshot(a.state, a.command); }},
      {"diff_url", [](HandlerArgs a) { return handle_diff_url(a.state, a.command); }},
      {"pdf", [](HandlerArgs a) { return handle_pdf(a.state, a.command); }},
      {"vitals", [](HandlerArgs a) { return handle_vitals(a.state, a.command); }},
      {"react_tree", [](HandlerArgs a) { return handle_react_tree(a.state, a.command); }},
      {"inspect", [](HandlerArgs a) { return handle_inspect(a.state); }},
      {"react_inspect", [](HandlerArgs a) { return handle_react_inspect(a.state, a.command); }},
      {"react_renders_start", [](HandlerArgs a) { return handle_react_renders_start(a.state, a.command); }},
      {"react_renders_stop", [](HandlerArgs a) { return handle_react_renders_stop(a.state, a.command); }},
      {"react_suspense", [](HandlerArgs a) { return handle_react_suspense(a.state, a.command); }},
      {"trace_start", [](HandlerArgs a) { return handle_trace_start(a.state, a.command); }},
      {"trace_stop", [](HandlerArgs a) { return handle_trace_stop(a.state, a.command); }},
      {"profiler_start", [](HandlerArgs a) { return handle_profiler_start(a.state, a.command); }},
      {"profiler_stop", [](HandlerArgs a) { return handle_profiler_stop(a.state, a.command); }},
      {"requests", [](HandlerArgs a) { return handle_requests(a.state, a.command); }},
      {"request_detail", [](HandlerArgs a) { return handle_request_detail(a.state, a.command); }},
      {"responsebody", [](HandlerArgs a) { return handle_responsebody(a.state, a.command); }},
      {"har_start", [](HandlerArgs a) { return handle_har_start(a.state, a.command); }},
      {"har_stop", [](HandlerArgs a) { return handle_har_stop(a.state, a.command); }},
      {"console", [](HandlerArgs a) { return handle_console(a.state, a.command); }},
      {"errors", [](HandlerArgs a) { return handle_errors(a.state); }},
      {"recording_start", [](HandlerArgs a) { return handle_recording_start(a.state, a.command); }},
      {"recording_stop", [](HandlerArgs a) { return handle_recording_stop(a.state, a.command); }},
      {"recording_restart", [](HandlerArgs a) { return handle_recording_restart(a.state, a.command); }},
      {"video_start", [](HandlerArgs a) { return handle_video_start(a.state, a.command); }},
      {"video_stop", [](HandlerArgs a) { return handle_video_stop(a.state, a.command); }},
      {"stream_enable", [](HandlerArgs a) { return handle_stream_enable(a.state, a.command); }},
      {"stream_status", [](HandlerArgs a) { return handle_stream_status(a.state); }},
      {"stream_disable", [](HandlerArgs a) { return handle_stream_disable(a.state); }},
      {"screencast_start", [](HandlerArgs a) { return handle_screencast_start(a.state, a.command); }},
      {"screencast_stop", [](HandlerArgs a) { return handle_screencast_stop(a.state); }},
      {"download", [](HandlerArgs a) { return handle_download(a.state, a.command); }},
      {"waitfordownload", [](HandlerArgs a) { return handle_waitfordownload(a.state, a.command); }},
      {"screenshot", [](HandlerArgs a) { return handle_screenshot(a.state, a.command); }},
      {"diff_screenshot", [](HandlerArgs a) { return handle_diff_screenshot(a.state, a.command); }},
      {"press", [](HandlerArgs a) { return handle_press(a.state, a.command); }},
      {"keydown", [](HandlerArgs a) { return handle_keydown(a.state, a.command); }},
      {"keyup", [](HandlerArgs a) { return handle_keyup(a.state, a.command); }},
      {"keyboard", [](HandlerArgs a) { return handle_keyboard(a.state, a.command); }},
      {"type", [](HandlerArgs a) { return handle_type(a.state, a.command); }},
      {"inserttext", [](HandlerArgs a) { return handle_inserttext(a.state, a.command); }},
      {"input_keyboard", [](HandlerArgs a) { return handle_input_keyboard(a.state, a.command); }},
      {"clipboard", [](HandlerArgs a) { return handle_clipboard(a.state, a.command); }},
      {"fill", [](HandlerArgs a) { return handle_fill(a.state, a.command); }},
      {"check", [](HandlerArgs a) { return handle_check(a.state, a.command); }},
      {"uncheck", [](HandlerArgs a) { return handle_uncheck(a.state, a.command); }},
      {"select", [](HandlerArgs a) { return handle_select(a.state, a.command); }},
      {"multiselect", [](HandlerArgs a) { return handle_multiselect(a.state, a.command); }},
      {"clear", [](HandlerArgs a) { return handle_clear(a.state, a.command); }},
      {"selectall", [](HandlerArgs a) { return handle_selectall(a.state, a.command); }},
      {"setvalue", [](HandlerArgs a) { return handle_setvalue(a.state, a.command); }},
      {"upload", [](HandlerArgs a) { return handle_upload(a.state, a.command); }},
      {"focus", [](HandlerArgs a) { return handle_focus(a.state, a.command); }},
      {"dispatch", [](HandlerArgs a) { return handle_dispatch(a.state, a.command); }},
      {"scroll", [](HandlerArgs a) { return handle_scroll(a.state, a.command); }},
      {"scrollintoview", [](HandlerArgs a) { return handle_scrollintoview(a.state, a.command); }},
      {"highlight", [](HandlerArgs a) { return handle_highlight(a.state, a.command); }},
      {"gettext", [](HandlerArgs a) { return handle_gettext(a.state, a.command); }},
      {"innertext", [](HandlerArgs a) { return handle_innertext(a.state, a.command); }},
      {"innerhtml", [](HandlerArgs a) { return handle_innerhtml(a.state, a.command); }},
      {"inputvalue", [](HandlerArgs a) { return handle_inputvalue(a.state, a.command); }},
      {"getattribute", [](HandlerArgs a) { return handle_getattribute(a.state, a.command); }},
      {"isvisible", [](HandlerArgs a) { return handle_isvisible(a.state, a.command); }},
      {"isenabled", [](HandlerArgs a) { return handle_isenabled(a.state, a.command); }},
      {"ischecked", [](HandlerArgs a) { return handle_ischecked(a.state, a.command); }},
      {"count", [](HandlerArgs a) { return handle_count(a.state, a.command); }},
      {"boundingbox", [](HandlerArgs a) { return handle_boundingbox(a.state, a.command); }},
      {"styles", [](HandlerArgs a) { return handle_styles(a.state, a.command); }},
      {"getbyrole", [](HandlerArgs a) { return handle_getbyrole(a.state, a.command); }},
      {"getbytext", [](HandlerArgs a) { return handle_getbytext(a.state, a.command); }},
      {"getbylabel", [](HandlerArgs a) { return handle_getbylabel(a.state, a.command); }},
      {"getbyplaceholder", [](HandlerArgs a) { return handle_getbyplaceholder(a.state, a.command); }},
      {"getbyalttext", [](HandlerArgs a) { return handle_getbyalttext(a.state, a.command); }},
      {"getbytitle", [](HandlerArgs a) { return handle_getbytitle(a.state, a.command); }},
      {"getbytestid", [](HandlerArgs a) { return handle_getbytestid(a.state, a.command); }},
      {"nth", [](HandlerArgs a) { return handle_nth(a.state, a.command); }},
      {"find", [](HandlerArgs a) { return handle_find(a.state, a.command); }},
      {"click", [](HandlerArgs a) { return handle_click(a.state, a.command); }},
      {"dblclick", [](HandlerArgs a) { return handle_dblclick(a.state, a.command); }},
      {"hover", [](HandlerArgs a) { return handle_hover(a.state, a.command); }},
      {"mouse", [](HandlerArgs a) { return handle_mouse(a.state, a.command); }},
      {"input_mouse", [](HandlerArgs a) { return handle_input_mouse(a.state, a.command); }},
      {"mousemove", [](HandlerArgs a) { return handle_mousemove(a.state, a.command); }},
      {"mousedown", [](HandlerArgs a) { return handle_mousedown(a.state, a.command); }},
      {"mouseup", [](HandlerArgs a) { return handle_mouseup(a.state, a.command); }},
      {"wheel", [](HandlerArgs a) { return handle_wheel(a.state, a.command); }},
      {"drag", [](HandlerArgs a) { return handle_drag(a.state, a.command); }},
      {"tap", [](HandlerArgs a) { return handle_tap(a.state, a.command); }},
      {"swipe", [](HandlerArgs a) { return handle_swipe(a.state, a.command); }},
      {"input_touch", [](HandlerArgs a) { return handle_input_touch(a.state, a.command); }},
      {"auth_login", [](HandlerArgs a) { return handle_auth_login(a.state, a.command); }},
      {"auth_save", [](HandlerArgs a) { return handle_auth_save(a.command); }},
      {"auth_show", [](HandlerArgs a) { return handle_auth_show(a.command); }},
      {"auth_list", [](HandlerArgs) { return handle_credentials_list(); }},
      {"auth_delete", [](HandlerArgs a) { return handle_credentials_delete(a.command); }},
      {"credentials_set", [](HandlerArgs a) { return handle_credentials_set(a.command); }},
      {"credentials_get", [](HandlerArgs a) { return handle_credentials_get(a.command); }},
      {"credentials_list", [](HandlerArgs) { return handle_credentials_list(); }},
      {"credentials_delete", [](HandlerArgs a) { return handle_credentials_delete(a.command); }},
      {"cookies_get", [](HandlerArgs a) { return handle_cookies_get(a.command, a.state); }},
      {"cookies_set", [](HandlerArgs a) { return handle_cookies_set(a.command, a.state); }},
      {"cookies_clear", [](HandlerArgs a) { return handle_cookies_clear(a.command, a.state); }},
      {"storage_get", [](HandlerArgs a) { return handle_storage_get(a.command, a.state); }},
      {"storage_set", [](HandlerArgs a) { return handle_storage_set(a.command, a.state); }},
      {"storage_clear", [](HandlerArgs a) { return handle_storage_clear(a.command, a.state); }},
      {"state_save", [](HandlerArgs a) { return handle_state_save(a.command, a.state); }},
      {"state_load", [](HandlerArgs a) { return handle_state_load(a.command, a.state); }},
      {"state_list", [](HandlerArgs a) { return handle_state_file_command(a.command, a.state); }},
      {"state_show", [](HandlerArgs a) { return handle_state_file_command(a.command, a.state); }},
      {"state_clear", [](HandlerArgs a) { return handle_state_file_command(a.command, a.state); }},
      {"state_clean", [](HandlerArgs a) { return handle_state_file_command(a.command, a.state); }},
      {"state_rename", [](HandlerArgs a) { return handle_state_file_command(a.command, a.state); }},
      {"webmcp_list", [](HandlerArgs a) { return handle_webmcp_list(a.state, a.command); }},
      {"webmcp_invoke", [](HandlerArgs a) { return handle_webmcp_invoke(a.state, a.command); }},
      {"webmcp_result", [](HandlerArgs a) { return handle_webmcp_result(a.state, a.command); }},
      {"webmcp_cancel", [](HandlerArgs a) { return handle_webmcp_cancel(a.state, a.command); }},
  };
  return handlers;
}

// Asks about presence, not value, so a key set to null still counts. The object test comes first,
// so a command that is an array, a string or null simply has no members.
bool has_member(const Json& command, std::string_view key) {
  return command.is_object() && command.contains(key);
}

}  // namespace

// An unknown name yields an empty handler, not an error, so the caller must test the result before
// calling it. What comes back is a copy of the entry, so a later registration under the same name
// does not alter a handler already fetched.
Handler find_handler(std::string_view action) {
  auto& handlers = table();
  // The map's transparent comparison lets the view be looked up directly, with no temporary string
  // built for each search.
  auto it = handlers.find(action);
  return it == handlers.end() ? nullptr : it->second;
}

// Replaces the existing row if the name is already taken, built-in rows included, and adds one
// otherwise; nothing reports which of the two happened. The name is copied into a string that the
// map owns, so the caller's view need not outlive the call. Registering a name does not put it in
// any of the lists, so the questions below answer no for it unless it is already listed.
void register_handler(std::string_view action, Handler handler) { table()[std::string(action)] = handler; }

// Decides for policy_actions_for_command whether an implied launch can be counted at all. An
// unlisted or misspelt name gives false, which leaves needs_launch to settle the matter.
bool skip_launch_action(std::string_view action) { return contains(kSkipLaunch, action); }
// True means the action is turned down, whereas true from the "allows" questions that follow means
// it may go ahead. Callers must not treat an unlisted name alike in both cases.
bool webdriver_refuses(std::string_view action) { return contains(kWebDriverRefused, action); }
bool dialog_allows(std::string_view action) { return contains(kDialogAllowed, action); }
bool crash_allows(std::string_view action) { return contains(kCrashAllowed, action); }
bool closed_tab_allows(std::string_view action) { return contains(kClosedTabAllowed, action); }
// Says that a navigation may follow as a side effect, not that one will. Actions that navigate
// outright, such as "navigate" and "reload", are not in this list, so a caller interested in those
// has to ask about them separately.
bool may_start_navigation(std::string_view action) { return contains(kMayNavigate, action); }
// Overlaps with may_start_navigation without containing it or being contained by it. "click" is in
// both lists, since it first looks for an element and may then leave the page; "snapshot" only
// reads, and "keyup" is listed only as a possible navigation.
bool reads_document(std::string_view action) { return contains(kReadsDocument, action); }
// "title" is also true for reads_document, while "url" is not. A caller that holds back document
// readers during a navigation has to check this question as well, or "title" would wait although
// the browser can answer it.
bool answered_by_browser(std::string_view action) { return contains(kAnsweredByBrowser, action); }

// Builds the list in a fixed order: the action itself, then what its own fields entail, then the
// launch it would cause. For example, "a11y" with a text "url" and needs_launch true gives "a11y",
// "navigate" and "launch", followed by whatever the plugin helpers append. "read" gives just
// "read" even with needs_launch true, because it is in kSkipLaunch. The result is never empty, as
// the action is put in before anything is examined.
std::vector<std::string> policy_actions_for_command(const Json& command, std::string_view action,
                                                    bool needs_launch) {
  std::vector<std::string> names{std::string(action)};
  if (action == "launch") {
    // The plugin list is fetched separately inside each branch that uses it, so commands that
    // involve no plugin and no launch do not pay for reading it.
    auto plugin_list = plugins_from_command_or_env(command);
    if (const auto* provider = text_member(command, "provider"))
      append_browser_provider_policy_action_for(names, *provider, plugin_list);
    // Only the JSON boolean true counts; a missing key falls back to null, and the text "true" or
    // the number 1 compares unequal. The object test must come first, because value() throws on
    // anything that is not an object.
    bool auto_connect = command.is_object() && command.value("autoConnect", Json()) == Json(true);
    // The launch mutators are counted when the command names no provider, gives neither "cdpUrl"
    // nor "cdpPort" and does not ask to auto-connect. One of these is enough to leave them out: a
    // launch with "cdpPort" gives just "launch", and one with no such field gives "launch" plus
    // what the helper appends.
    if (!has_member(command, "provider") && !has_member(command, "cdpUrl") && !has_member(command, "cdpPort") &&
        !auto_connect)
      append_launch_mutator_policy_actions_for(names, plugin_list);
    // Leaves before the implied-launch step below. That step would add nothing in any case, since
    // "launch" is in kSkipLaunch, but the return keeps the explicit and implied paths apart.
    return names;
  }
  if (action == "auth_login") {
    // Without a "credentialProvider" no plugin is consulted for credentials, and the login counts
    // under its own name, plus any launch added further down.
    if (const auto* provider = text_member(command, "credentialProvider")) {
      auto plugin_list = plugins_from_command_or_env(command);
      const auto* plugin = plugins::find_plugin(plugin_list, *provider);
      // The extra name is added when the plugin is found and also declares the credential-read
      // capability. An unknown provider adds nothing here and raises no error; this function only
      // gathers names and leaves it to others to reject the command.
      if (plugin && plugins::plugin_has_capability(*plugin, plugins::kCredentialRead))
        names.push_back(plugins::plugin_policy_action(*provider, plugins::kCredentialRead));
    }
  } else if (action == "a11y" && text_member(command, "url")) {
    // An audit given an address is also counted as a navigation, so a rule about "navigate"
    // applies to it just as it does to the plain command. Without a text "url" the audit counts
    // under its own name alone.
    names.emplace_back("navigate");
  }
  // Both conditions are needed: the list says whether this kind of action can cause a launch, and
  // needs_launch is the caller's word that one is due now. With a browser already in place the
  // caller passes false and no launch names are added.
  if (!skip_launch_action(action) && needs_launch) {
    names.emplace_back("launch");  // the browser it starts is judged as an explicit launch's
    auto plugin_list = plugins_from_command_or_env(command);
    // An implied launch takes its provider from the environment, not from the command's "provider"
    // field, which is consulted above for the explicit "launch" action alone.
    auto provider = env::get("CORVANE_PROVIDER");
    std::string lowered;
    // The name is lower-cased so that "Safari" and "safari" take the same branch below. An unset
    // variable and one that is not valid UTF-8 both leave the text empty, and so are handled as if
    // no provider had been chosen.
    if (provider && validation::is_valid_utf8(*provider)) lowered = validation::lower_case(*provider);
    // "safari" and "ios" join the empty case and take the mutator branch, not the provider one.
    // Exactly one of the two helpers runs, so an implied launch is never judged both as a
    // provider's and as a plain one.
    if (!lowered.empty() && lowered != "safari" && lowered != "ios")
      append_browser_provider_policy_action_for(names, lowered, plugin_list);
    else
      append_launch_mutator_policy_actions_for(names, plugin_list);
  }
  return names;
}

}  // namespace corvane::actions
