#pragma once
// Keys and text sent to the focused element of a page: key presses with a
// modifier set, and typing character by character. Every message goes to the
// page's protocol session and is answered before the next; a protocol
// failure is returned unchanged and ends the operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::interaction {

// A keyDown and a keyUp of the named key. The key's text rides on the keyDown
// unless the modifiers hold Control or Meta; without a modifier set the
// events carry no `modifiers`. A failed keyDown sends no keyUp.
boost::asio::awaitable<Result<void>> press_key_with_modifiers(std::shared_ptr<cdp::CdpClient> client,
                                                              std::string session_id, std::string key,
                                                              std::optional<std::int32_t> modifiers);

// Tabs and line breaks as key presses (a line feed presses Enter), every
// other character as one "Input.insertText"; a pause of `delay_ms` after each
// character when it is above 0.
boost::asio::awaitable<Result<void>> type_text_into_active_context(std::shared_ptr<cdp::CdpClient> client,
                                                                   std::string session_id, std::string text,
                                                                   std::optional<std::uint64_t> delay_ms);

}  // namespace corvane::interaction
