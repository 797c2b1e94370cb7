#pragma once
// "getbyrole": one element by accessibility role and, optionally, name, then
// the command's subaction on it. Roles are looked up in the browser's
// accessibility tree of the page (or of the selected frame), and the element
// is handed over as a temporary reference; the presentational roles none and
// presentation, and directory, are looked up by a page script among elements
// with an explicit `role` attribute and handed over by the locator mark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `role` (required), `name`, `exact` and the subaction keys. Fails with
// "Missing 'role' parameter", "No element found: {role selector}", the
// no-live-element and names-seen messages of find_ax_node_by_role, and the
// failures of the tree request and of the subaction.
boost::asio::awaitable<Result<Json>> handle_getbyrole(DaemonState& state, const Json& command);

// The page-script path of handle_getbyrole.
boost::asio::awaitable<Result<Json>> handle_presentational_getbyrole(DaemonState& state, const Json& command,
                                                                     std::string_view role,
                                                                     const std::optional<std::string>& name,
                                                                     bool exact);

// The first usable node with the role (and name): its backend node id and
// name text. Roles compare after normalize_ax_role; names after normalize_ws,
// exactly when `exact`, else as a Unicode lower-case substring.
Result<std::pair<std::int64_t, std::string>> find_ax_node_by_role(const std::vector<cdp::AXNode>& nodes,
                                                                  std::string_view role,
                                                                  const std::optional<std::string>& name, bool exact);

// "getByRole('{role}')", or with "{ name: '{name}' }" (and ", exact: true").
std::string build_role_selector(std::string_view role, const std::optional<std::string>& name, bool exact);
// ASCII lower case, with "rootwebarea" read as "document" and "image" as "img".
std::string normalize_ax_role(std::string_view role);
// "none" or "presentation", in any ASCII letter case.
bool is_presentational_role(std::string_view role);
// Runs of Unicode white space become one space; none at either end.
std::string normalize_ws(std::string_view text);

}  // namespace corvane::actions
