#pragma once
// One page function run on an element found by reference or selector, in
// the session that owns it. Failures of resolution and of the protocol are
// returned unchanged.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/resolve.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::interaction {

// Whether an exception inside the page function fails the operation (with
// "Evaluation error: {}").
enum class Thrown { ignored, fails };

// The function run on an element already resolved.
boost::asio::awaitable<Result<void>> run_on(std::shared_ptr<cdp::CdpClient> client, element::ResolvedObject object,
                                            std::string function, Thrown thrown);

// The element resolved, then the function run on it.
boost::asio::awaitable<Result<void>> run_on_element(std::shared_ptr<cdp::CdpClient> client,
                                                    std::string page_session_id, std::string target,
                                                    const snapshot::RefMap& ref_map,
                                                    const element::IframeSessions& iframe_sessions,
                                                    std::string function, Thrown thrown);

}  // namespace corvane::interaction
