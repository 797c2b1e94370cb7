#pragma once
// The vocabulary of command routing: the handler of each action name, the
// actions that never start a browser, the policy names a command counts as,
// and the actions the WebDriver backend refuses or a dialog lets through.
// Names are compared exactly and whole.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// What a handler is given. Most handlers read the command and the state;
// `webmcp` is the WebMCP wish of "launch".
struct HandlerArgs {
  DaemonState& state;
  const Json& command;
  bool webmcp = false;
};

// A handler yields the response's data or a failure message.
using Handler = boost::asio::awaitable<Result<Json>> (*)(HandlerArgs);

// The handler of an action, or null when the action has none.
Handler find_handler(std::string_view action);
// Adds or replaces the handler of an action. Handler families and tests plug
// in here before any command runs; the table is not guarded against commands
// running at the same time.
void register_handler(std::string_view action, Handler handler);

// The actions that never cause an automatic launch (the empty action among
// them).
bool skip_launch_action(std::string_view action);
// Refused while the session runs on the WebDriver backend.
bool webdriver_refuses(std::string_view action);
// Allowed to run while a JavaScript dialog blocks the page.
bool dialog_allows(std::string_view action);
// Allowed on a tab whose renderer crashed: what loads a page again, or works
// beside the page.
bool crash_allows(std::string_view action);
// Not told that the active tab went by itself: what lists or chooses tabs.
bool closed_tab_allows(std::string_view action);
// Input that may start a navigation of the page, which the action then
// follows until the new document is parsed.
bool may_start_navigation(std::string_view action);
// Reads the page's document, or looks in it for an element to act on: it
// waits while the page parses a document it has committed.
bool reads_document(std::string_view action);
// Answered by the browser from the document the page committed while the
// page waits for a navigation's answer; every other read or input of such a
// page fails once a short grace has passed.
bool answered_by_browser(std::string_view action);

// The policy names a command counts as: the action itself, then the plugin
// capabilities it would use ("plugin:{}:{}"), and "navigate" for "a11y" with a
// `url`. A command that needs a browser launched also counts as "launch"
// (before the capabilities of the launch).
std::vector<std::string> policy_actions_for_command(const Json& command, std::string_view action,
                                                    bool needs_launch);

}  // namespace corvane::actions
