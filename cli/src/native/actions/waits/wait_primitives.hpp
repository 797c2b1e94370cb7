#pragma once
// Polling waits on a page. Each polls every 100 ms until its test passes or
// the time-out passes ("Wait timed out after {}ms", naming the time-out),
// testing at least once; a failed evaluation ends the wait with its failure.
// Every poll is bounded by the time left (at least one interval), so a page
// that stops answering (an open dialog) cannot stretch a wait.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }
namespace corvane::browser { class BrowserManager; }

namespace corvane::actions {

// One poll: passed, not yet, or a failure that ends the wait.
using PollCheck = std::function<boost::asio::awaitable<Result<bool>>()>;

// With `last_error` holding text when the time is up, the time-out message
// goes on with ": " and that text.
boost::asio::awaitable<Result<void>> poll(std::uint64_t timeout_ms, PollCheck check,
                                          const std::optional<std::string>* last_error = nullptr);

// One "Runtime.evaluate" awaiting promises, by value or by reference: the
// reply (`result`, `exceptionDetails`) or the protocol failure.
boost::asio::awaitable<Result<json::Json>> evaluate_reply(cdp::CdpClient& client, std::string session_id,
                                                          std::string expression, bool by_value);
// One "Runtime.evaluate" (by value, awaiting promises): the `result` object
// of the reply, nothing when the script threw, or the protocol failure.
boost::asio::awaitable<Result<std::optional<json::Json>>> evaluate_result(cdp::CdpClient& client,
                                                                          std::string session_id,
                                                                          std::string expression);
// Passes on the JSON boolean true only.
boost::asio::awaitable<Result<bool>> evaluates_true(cdp::CdpClient& client, std::string session_id,
                                                    std::string expression);

// The selector test of that state in the session's document.
boost::asio::awaitable<Result<void>> wait_for_selector(cdp::CdpClient& client, std::string session_id,
                                                       std::string selector, std::string state,
                                                       std::uint64_t timeout_ms);
boost::asio::awaitable<Result<void>> wait_for_text(cdp::CdpClient& client, std::string session_id, std::string text,
                                                   std::uint64_t timeout_ms);
// Runs the expression once per poll and passes once its value (a promise's
// resolved value) is truthy, tested in the page; a throw is "not yet".
boost::asio::awaitable<Result<void>> wait_for_function(cdp::CdpClient& client, std::string session_id,
                                                       std::string expression, std::uint64_t timeout_ms);
// The same, answering the value that passed: read by value, or its
// description (as "Window") when it cannot be sent so; null without one.
// When the last poll threw, the time-out names the page's error
// ("Wait timed out after {}ms: Evaluation error: {}").
boost::asio::awaitable<Result<json::Json>> wait_for_function_value(cdp::CdpClient& client, std::string session_id,
                                                                   std::string expression, std::uint64_t timeout_ms);
// The active page's URL matched with the route glob; a failed URL read ends
// the wait.
boost::asio::awaitable<Result<void>> wait_for_url(browser::BrowserManager& manager, std::string pattern,
                                                  std::uint64_t timeout_ms);
// The first selector, in list order, whose element is actionable (visible,
// enabled, not a hidden input, not read-only).
boost::asio::awaitable<Result<std::string>> wait_for_any_selector(cdp::CdpClient& client, std::string session_id,
                                                                  std::vector<std::string> selectors,
                                                                  std::uint64_t timeout_ms);

}  // namespace corvane::actions
