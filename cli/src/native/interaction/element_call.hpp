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

boost::asio::awaitable<Result<void>> run_on_element(std::shared_ptr<cdp::CdpClient> client,
                                                    std::string page_session_id, std::string target,
                                                    const snapshot::RefMap& ref_map,
                                                    const element::IframeSessions& iframe_sessions,
                                                    std::string function, Thrown thrown);

}  // namespace corvane::interaction
