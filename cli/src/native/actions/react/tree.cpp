/*
 * Fetches the component tree from the page and answers with formatted text or a list of nodes.
 * Both forms are built from the parsed nodes, so the list holds just the fields written here.
 */
#include "cli/src/native/actions/react/tree.hpp"

#include <utility>

#include "cli/src/native/actions/react/page_frame.hpp"
#include "cli/src/native/react/page_scripts.hpp"
#include "cli/src/native/react/tree.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_react_tree(DaemonState& state, const Json& command) {
  const Json* wish = json::member(command, "json");
  // A `json` that isn't the boolean true, such as 1 or "true", selects the text tree.
  const bool as_json = wish && wish->is_boolean() && wish->get<bool>();
  auto running = run_react_script(state, react::tree_script(), "react tree");
  auto document = co_await std::move(running);
  if (!document) co_return fail(std::move(document.error()));
  auto nodes = react::parse_tree_nodes(*document);
  if (!nodes) co_return fail(std::move(nodes.error()));
  if (!as_json) co_return Json{{"tree", react::format_tree(*nodes)}};
  // A node without a key or name gets null, so the objects all have the same fields. The strings
  // are moved out, so `nodes` must not be read after the loop.
  Json listed = Json::array();
  for (auto& node : *nodes)
    listed.push_back(Json{{"id", node.id},
                          {"key", node.key ? Json(std::move(*node.key)) : Json(nullptr)},
                          {"name", node.name ? Json(std::move(*node.name)) : Json(nullptr)},
                          {"parent", node.parent},
                          {"type", node.type}});
  co_return Json{{"nodes", std::move(listed)}};
}

}  // namespace corvane::actions
