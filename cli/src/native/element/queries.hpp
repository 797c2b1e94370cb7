#pragma once
// Geometry and computed styles of one element, found by reference or
// selector in the selected frame and read in the session that owns it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/resolve.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::element {

// {x, y, width, height} of getBoundingClientRect(), in the viewport of the
// element's frame. Fails with "Could not get bounding box for: {target}"
// when the page gives no value, and as resolution does.
boost::asio::awaitable<Result<json::Json>> get_element_bounding_box(std::shared_ptr<cdp::CdpClient> client,
                                                                    const snapshot::RefMap& ref_map,
                                                                    std::string page_session_id,
                                                                    const IframeSessions& iframe_sessions,
                                                                    std::string target);

// Computed values by property name: the listed properties, or every computed
// one without a list; null when the page gives no value.
boost::asio::awaitable<Result<json::Json>> get_element_styles(std::shared_ptr<cdp::CdpClient> client,
                                                              const snapshot::RefMap& ref_map,
                                                              std::string page_session_id,
                                                              const IframeSessions& iframe_sessions,
                                                              std::string target,
                                                              std::optional<std::vector<std::string>> properties);

}  // namespace corvane::element
