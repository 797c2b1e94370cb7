#pragma once
// Keys and text sent to the focused element of a page: key presses with a
// modifier set, and typing character by character. Every message goes to the
// page's protocol session, raced against a JavaScript dialog of the watched
// sessions; a protocol failure is returned unchanged and ends the operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::interaction {

// A keyDown and a keyUp of the named key. The key's text rides on the keyDown
// unless the modifiers hold Control or Meta; without a modifier set the
// events carry no `modifiers`. A failed keyDown sends no keyUp, nor does a
// keyDown that opened a dialog: that keyUp is owed.
boost::asio::awaitable<Result<InputOutcome>> press_key_with_modifiers(std::shared_ptr<cdp::CdpClient> client,
                                                                    std::string session_id, std::string key,
                                                                    std::optional<std::int32_t> modifiers,
                                                                    std::vector<std::string> dialog_sessions);

// Tabs and line breaks as key presses (a line feed presses Enter), every
// other character as one "Input.insertText"; a pause of `delay_ms` after each
// character when it is above 0. Without a pause the messages are written one
// behind another, a window of them before their answers are awaited, in
// order; a key press's keyDown goes alone, and its keyUp only after it was
// answered. A dialog ends the typing: what was written reaches the page once
// the dialog is answered, nothing more is written, and a keyDown that opened
// it owes its keyUp.
boost::asio::awaitable<Result<InputOutcome>> type_text_into_active_context(std::shared_ptr<cdp::CdpClient> client,
                                                                         std::string session_id, std::string text,
                                                                         std::optional<std::uint64_t> delay_ms,
                                                                         std::vector<std::string> dialog_sessions);

}  // namespace corvane::interaction
