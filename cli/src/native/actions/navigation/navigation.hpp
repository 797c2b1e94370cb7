#pragma once
// Commands that move the active page: navigate, back, forward, reload. Each
// expires the element references; only a navigation also clears the frame
// selection and the iframe tables.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/browser/wait_until.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The page commands go to the WebDriver backend: one is attached and no
// browser of our own is.
inline bool on_webdriver(const DaemonState& state) { return state.webdriver_backend && !state.browser; }

// The text, or "" when the read failed.
inline std::string or_empty(Result<std::string> read) { return read ? std::move(*read) : std::string(); }

// A move that a dialog interrupts (the page asks while it loads or unloads)
// answers at once, with `dialogOpened` true and the address and title as the
// browser records them for the target: the document cannot be read while
// the dialog is open. Dialogs the dialog task answers do not interrupt.

// `url` (required text), `waitUntil`, `headers` (extra request headers for
// the URL's origin), `timeout` (ms). Data: {targetId, title, url} plus `dialogOpened`;
// {title, url} on WebDriver.
boost::asio::awaitable<Result<Json>> handle_navigate(DaemonState& state, const Json& command);

// Refuses a URL outside the session's allowed domains with the filter's
// message; every command that loads an address it was given checks it first.
boost::asio::awaitable<Result<void>> check_allowed_url(DaemonState& state, const std::string& url);

// Every navigation of the active page: references expired, frame selection
// and iframe tables reset (also when the navigation then fails), the load
// state waited for (at most `limit`, the session's default time-out without
// one), the page's iframe sessions collected again.
boost::asio::awaitable<Result<Json>> navigate_active_page(DaemonState& state, std::string url,
                                                          browser::WaitUntil wait_until,
                                                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The active page's target as the browser records it (its address and
// title are there while a dialog holds the document).
boost::asio::awaitable<Result<cdp::TargetInfo>> active_target_info(DaemonState& state);

// The active page's current entry in its session history: the document it
// has committed, as the browser records it. The browser answers it also
// while the page waits for a navigation's answer and runs nothing.
boost::asio::awaitable<Result<cdp::NavigationEntry>> committed_history_entry(DaemonState& state);

// Data: {url} plus `dialogOpened`.
boost::asio::awaitable<Result<Json>> handle_back(DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_forward(DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_reload(DaemonState& state);

}  // namespace corvane::actions
