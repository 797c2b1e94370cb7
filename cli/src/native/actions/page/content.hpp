#pragma once
// The active page's URL, title and HTML, replacing its document, and a
// client-side history move. All work on the page's main frame, whatever
// frame is selected; url, title and content also on the WebDriver backend.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data: {url}, {title}, {html, origin}. While a dialog holds the active
// page (its scripts cannot run), url and title come from the browser's
// target record.
boost::asio::awaitable<Result<Json>> handle_url(DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_title(DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_content(DaemonState& state);

// `html` (required text) becomes the root frame's document. Data: {set: true}.
boost::asio::awaitable<Result<Json>> handle_setcontent(DaemonState& state, const Json& command);

// `url` (required text, may be relative): the framework router's push when
// the page has one, else history.pushState with popstate and navigate
// events. Data: {url} as the page reports it afterwards.
boost::asio::awaitable<Result<Json>> handle_pushstate(DaemonState& state, const Json& command);

}  // namespace corvane::actions
