#pragma once
// Form controls changed through page functions on one element, found by
// reference or selector and called in the session that owns it. Failures of
// resolution and of the protocol are returned unchanged.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/resolve.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::interaction {

// Checks the element unless it reads as checked already: a left click, then,
// when the state did not change, the fallback click below. The click's
// outcome, or none when nothing was sent. A click that opened a JavaScript
// dialog ends the operation at once (the page cannot be read until the dialog
// is answered); its owed release is the caller's.
boost::asio::awaitable<Result<std::optional<ClickOutcome>>> check(std::shared_ptr<cdp::CdpClient> client,
                                                                  std::string page_session_id,
                                                                  const snapshot::RefMap& ref_map, std::string target,
                                                                  const element::IframeSessions& iframe_sessions);
// The same towards unchecked.
boost::asio::awaitable<Result<std::optional<ClickOutcome>>> uncheck(std::shared_ptr<cdp::CdpClient> client,
                                                                    std::string page_session_id,
                                                                    const snapshot::RefMap& ref_map,
                                                                    std::string target,
                                                                    const element::IframeSessions& iframe_sessions);

// The fallback click of a check box: the element when it is a check box or
// radio, else its label's control, else a check box or radio inside it, else
// the element itself. The page function's own exception is not a failure.
boost::asio::awaitable<Result<void>> js_click_checkbox(std::shared_ptr<cdp::CdpClient> client,
                                                       std::string page_session_id, const snapshot::RefMap& ref_map,
                                                       std::string target,
                                                       const element::IframeSessions& iframe_sessions);

// Selects exactly the options that match the values (by value, label or
// text, then by whitespace-normalised label) and fires one change event.
// Fails with "No option matched {values}. Available options: {list}",
// "Multiple options matched {value} after whitespace normalization", or
// "Element is not a <select>: {target}".
boost::asio::awaitable<Result<void>> select_option(std::shared_ptr<cdp::CdpClient> client,
                                                   std::string page_session_id, std::string target,
                                                   const snapshot::RefMap& ref_map,
                                                   const element::IframeSessions& iframe_sessions,
                                                   std::vector<std::string> values);

// Focuses the element and selects its text (a field's select(), else a range
// over its contents).
boost::asio::awaitable<Result<void>> select_all(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                                std::string target, const snapshot::RefMap& ref_map,
                                                const element::IframeSessions& iframe_sessions);

// Focuses and empties the element, firing input then change. A throwing
// page function fails with "Evaluation error: {}".
boost::asio::awaitable<Result<void>> clear_value(std::shared_ptr<cdp::CdpClient> client,
                                                 std::string page_session_id, std::string target,
                                                 const snapshot::RefMap& ref_map,
                                                 const element::IframeSessions& iframe_sessions);

// Assigns `value` without focusing, firing input then change. A throwing
// page function fails with "Evaluation error: {}".
boost::asio::awaitable<Result<void>> set_value(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                               std::string target, std::string value,
                                               const snapshot::RefMap& ref_map,
                                               const element::IframeSessions& iframe_sessions);

// Gives a file input the files (possibly none; a relative name is this
// process's working directory's). Every file is checked first,
// before anything is sent: "File not found: {}", "Not a file or folder: {}"
// (a FIFO, a device), "Cannot upload {}: {reason}". Fails with "Could not get backendNodeId for
// file input" when the element is no DOM node.
boost::asio::awaitable<Result<void>> upload_files(std::shared_ptr<cdp::CdpClient> client,
                                                  std::string page_session_id, std::string target,
                                                  std::vector<std::string> files, const snapshot::RefMap& ref_map,
                                                  const element::IframeSessions& iframe_sessions);

}  // namespace corvane::interaction
