#pragma once
// What the element and keyboard commands share: the active page they act on,
// the reading of their command keys, and the answer when a dialog stopped them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

struct ActivePage {
  std::shared_ptr<cdp::CdpClient> client;
  std::string session_id;
};

// The browser's client and the active page's session; fails with "Browser
// not launched" or the session lookup's message.
Result<ActivePage> active_page(const DaemonState& state);

// The active page and the command's `selector` ("Missing 'selector'
// parameter" after the page's own failures).
struct ElementCommand {
  ActivePage page;
  std::string selector;
};
Result<ElementCommand> element_command(const DaemonState& state, const Json& command);

// The key's text, or "Missing '{key}' parameter" when it is absent or no string.
Result<std::string> required_text(const Json& command, std::string_view key);

// The answer of input that a JavaScript dialog stopped: `data` with
// "dialogOpened" true, and the event it owes (or none) as the session's owed
// release, for the dialog command. `data` unchanged when no dialog opened.
Json answer_input(DaemonState& state, Json data, interaction::InputOutcome outcome);

}  // namespace corvane::actions
