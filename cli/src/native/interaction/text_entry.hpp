#pragma once
// Entering text into an element: fill (focus, clear, one insert) and type
// (focus, optional clear, key by key). The element is found by reference or
// selector and focused in the session that owns it; the text goes to the
// page's session, and the browser delivers it to the focused element. So
// nothing is sent, and nothing changed, unless the element takes typed text,
// can be edited and has the focus: else "Element is not a text field:
// {target} ({element}) ...", "Element is disabled: ...", "Element is
// read-only: ..." or "Element did not take the focus: ...". Failures are
// returned unchanged; nothing is undone. A JavaScript dialog that a focus,
// input or key handler opens ends the operation at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/resolve.hpp"
#include "cli/src/native/interaction/keyboard.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::interaction {

// Selects and empties the element (with an input event), then inserts the
// whole value at once. The emptying's own exception is not a failure. A date
// or time field is given the value as its `value` (with input and change
// events) when a field of its type keeps it; else it fails with "Value {} is
// not valid for {target} ({element}): give it in the form {example}" and the
// field keeps its value. True when a dialog opened.
boost::asio::awaitable<Result<bool>> fill(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                          std::string target, std::string value, const snapshot::RefMap& ref_map,
                                          const element::IframeSessions& iframe_sessions);

// Focuses the element, empties it as fill does when `clear` is set, then
// types the text into it (type_text_into_active_context). A date or time
// field fails with "Element is a date or time field: ...", which points to fill.
boost::asio::awaitable<Result<InputOutcome>> type_text(std::shared_ptr<cdp::CdpClient> client,
                                                       std::string page_session_id, std::string target,
                                                       std::string text, bool clear,
                                                       std::optional<std::uint64_t> delay_ms,
                                                       const snapshot::RefMap& ref_map,
                                                       const element::IframeSessions& iframe_sessions);

}  // namespace corvane::interaction
