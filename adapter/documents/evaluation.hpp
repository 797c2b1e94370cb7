#pragma once
// Evaluation in a frame's document: the protocol session that owns a frame
// (the page's own, or an out-of-process frame's), the script context of its
// current document there, and evaluation in it.
//
// `iframe_sessions` is the engine state's map frame id -> session id of the
// attached out-of-process frames; it is only read, and must outlive the call.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }
namespace corvane::browser { class BrowserManager; }

namespace corvane::documents {

using IframeSessions = std::map<std::string, std::string>;

}  // namespace corvane::documents

namespace corvane::documents::evaluation {

using Json = json::Json;

// The first of the page session, then the iframe sessions, whose context
// table knows the frame; on a miss each is asked for its contexts
// ("Runtime.enable") in the same order. Fails with "Frame execution context
// detached: {frame}".
boost::asio::awaitable<Result<std::string>> session_for_frame(cdp::CdpClient& client, std::string page_session_id,
                                                              const IframeSessions& iframe_sessions,
                                                              std::string frame_id);

// "Runtime.evaluate" (awaiting promises) in the frame's default context: the
// session used and the whole reply. A thrown script fails with "Evaluation
// error: {}".
boost::asio::awaitable<Result<std::pair<std::string, Json>>> evaluate_remote(
    cdp::CdpClient& client, std::string page_session_id, const IframeSessions& iframe_sessions, std::string frame_id,
    std::string expression, bool return_by_value);

// The value of the expression in the frame; null when there is none.
boost::asio::awaitable<Result<Json>> evaluate(cdp::CdpClient& client, std::string page_session_id,
                                              const IframeSessions& iframe_sessions, std::string frame_id,
                                              std::string expression);

// The value of `body` (a function expression taking the document) called on
// the frame's document, or on the active page's without a frame.
boost::asio::awaitable<Result<Json>> evaluate_body(browser::BrowserManager& manager, std::string page_session_id,
                                                   const IframeSessions& iframe_sessions, std::string body,
                                                   std::optional<std::string> frame_id);

}  // namespace corvane::documents::evaluation
