#pragma once
// The address of a page's document, read for the `origin` of an answer.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

// `location.href` of the frame's document in the active page, or of the
// active page's top document without a frame: none when it cannot be read,
// "" when it is not a string. Callers choose what an unreadable address
// answers.
boost::asio::awaitable<std::optional<std::string>> document_address(DaemonState& state,
                                                                    std::optional<std::string> frame_id);

}  // namespace corvane::actions
