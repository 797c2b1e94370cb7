/*
 * Finds an element by accessibility role and optional name, then runs the command's subaction on
 * it. Most roles are searched in the accessibility tree of the page or selected frame, and the
 * node found is passed on as a reference in the session's ref_map, either one it already has or a
 * temporary one removed after the subaction. The roles none, presentation and directory go to a
 * page script instead. When the tree search finds nothing usable, what it saw on the way decides
 * the error message.
 */
#include "cli/src/native/actions/interaction/role_locator.hpp"

#include <unordered_set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/find.hpp"
#include "cli/src/native/actions/interaction/locate_role.js.hpp"
#include "cli/src/native/actions/interaction/locators.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

using util::ascii_lower;

// What the role search saw besides a usable match.
struct Misses {
  // Set when a node matched role and name but had no backend node id.
  bool without_element = false;
  // Counts every node with the right role and wrong name, repeated names included.
  std::size_t mismatches = 0;
  std::vector<std::string> names;  // first seen first, each once
  // The same names as `names`, kept as a set for the duplicate check while the vector keeps the
  // order.
  std::unordered_set<std::string> listed;

  // Nodes named Save, Save and Cancel give 3 mismatches but only 2 names.
  void add(const std::string& name) {
    ++mismatches;
    if (listed.insert(name).second) names.push_back(name);
  }
};

// Picks the most telling message. A full match without an element comes before name mismatches,
// since role and name were then right; the plain message remains when no node had the role, or no
// name was asked for.
std::string miss_message(const Misses& misses, std::string_view role, const std::optional<std::string>& name,
                         bool exact) {
  if (misses.without_element) {
    if (name)
      return fmt::format("Found role \"{}\" matching name \"{}\" in the accessibility tree, but it has no live DOM "
                         "element to act on.", role, *name);
    return fmt::format("Found role \"{}\" in the accessibility tree, but it has no live DOM element to act on.", role);
  }
  if (name && !misses.names.empty()) {
    std::string seen;
    // Lists at most five names; a sixth shows only as the ", ..." added below. A single button
    // named Save, searched for as Send, reads: 1 element has role "button", but none match name
    // "Send". Names seen: "Save".
    for (std::size_t i = 0; i < misses.names.size() && i < 5; ++i)
      seen += fmt::format("{}\"{}\"", i ? ", " : "", misses.names[i]);
    const bool one = misses.mismatches == 1;
    return fmt::format("{} element{} {} role \"{}\", but none match name \"{}\". Names seen: {}{}", misses.mismatches,
                       one ? "" : "s", one ? "has" : "have", role, *name, seen,
                       misses.names.size() > 5 ? ", ..." : "");
  }
  return fmt::format("No element found: {}", build_role_selector(role, name, exact));
}

}  // namespace

std::string build_role_selector(std::string_view role, const std::optional<std::string>& name, bool exact) {
  if (!name) return fmt::format("getByRole('{}')", role);
  // The doubled braces are fmt's escape for literal ones.
  return fmt::format("getByRole('{}', {{ name: '{}'{} }})", role, *name, exact ? ", exact: true" : "");
}

// Applied to the wanted role and to each node's role alike, so asking for "image" or "img" finds
// the same nodes.
std::string normalize_ax_role(std::string_view role) {
  std::string lower = ascii_lower(role);
  if (lower == "rootwebarea") return "document";
  if (lower == "image") return "img";
  return lower;
}

bool is_presentational_role(std::string_view role) {
  const std::string lower = ascii_lower(role);
  return lower == "none" || lower == "presentation";
}

std::string normalize_ws(std::string_view text) {
  std::string out;
  // White space is only remembered here and written as one space when the next character arrives.
  // That drops it at the end, and the check for empty output drops it at the start: "  a \n b "
  // becomes "a b".
  bool gap = false;
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past one whole UTF-8 sequence. Ill-formed bytes give a negative `c`, so they are
    // not taken for white space and are copied unchanged.
    U8_NEXT(text.data(), i, size, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

Result<std::pair<std::int64_t, std::string>> find_ax_node_by_role(const std::vector<cdp::AXNode>& nodes,
                                                                  std::string_view role,
                                                                  const std::optional<std::string>& name, bool exact) {
  const std::string wanted = normalize_ax_role(role);
  std::string wanted_name;
  // The wanted name is normalized once, before the loop, in the same way as each node's name
  // below. An empty name without `exact` is a substring of every name and so matches any node of
  // the role; with `exact` it matches only blank names.
  if (name) wanted_name = exact ? normalize_ws(*name) : validation::lower_case(normalize_ws(*name));
  Misses misses;
  for (const auto& node : nodes) {
    // A node that does not say whether it is ignored is kept.
    if (node.ignored.value_or(false)) continue;
    if (normalize_ax_role(element::extract_ax_string(node.role)) != wanted) continue;
    std::string node_name = element::extract_ax_string(node.name);
    if (name) {
      const std::string seen = normalize_ws(node_name);
      const bool matches = exact ? seen == wanted_name
                                 : validation::lower_case(seen).find(wanted_name) != std::string::npos;
      if (!matches) {
        // Records the name as the tree gave it, not the normalized form that was compared.
        misses.add(node_name);
        continue;
      }
    }
    if (node.backendDOMNodeId) return std::pair{*node.backendDOMNodeId, std::move(node_name)};
    // The search goes on, so a later match that has an element still wins; the flag matters only
    // if none does.
    misses.without_element = true;
  }
  return fail(miss_message(misses, role, name, exact));
}

awaitable<Result<Json>> handle_presentational_getbyrole(DaemonState& state, const Json& command,
                                                        std::string_view role, const std::optional<std::string>& name,
                                                        bool exact) {
  // Only the letter case of the role is changed here, without the aliases of normalize_ax_role; a
  // missing name is sent as null, which keeps it apart from an empty one.
  Json query{{"role", ascii_lower(role)}, {"name", name ? Json(*name) : Json(nullptr)}, {"exact", exact}};
  std::string not_found = fmt::format("No element found: {}", build_role_selector(role, name, exact));
  auto acting = act_on_marked_element(state, command, page_js::locate_role, std::move(query), std::move(not_found));
  co_return co_await std::move(acting);
}

awaitable<Result<Json>> handle_getbyrole(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto role = required_text(command, "role");
  if (!role) co_return fail(std::move(role.error()));
  const std::string* named = json::text_member(command, "name");
  const std::optional<std::string> name = named ? std::optional<std::string>(*named) : std::nullopt;
  const Json* exact_key = json::member(command, "exact");
  // Only a JSON true counts; the string "true" or the number 1 leaves substring matching on.
  const bool exact = exact_key && *exact_key == Json(true);
  if (is_presentational_role(*role) || ascii_lower(*role) == "directory") {
    auto searching = handle_presentational_getbyrole(state, command, *role, name, exact);
    co_return co_await std::move(searching);
  }

  // The page's own session serves unless a frame is selected, in which case the session that owns
  // the frame is looked up, as the tree must be requested there.
  std::string session = page->session_id;
  if (state.selected_frame) {
    auto finding = documents::evaluation::session_for_frame(*page->client, page->session_id, state.iframe_sessions,
                                                            *state.selected_frame);
    auto owner = co_await std::move(finding);
    if (!owner) co_return fail(std::move(owner.error()));
    session = std::move(*owner);
  }
  auto [params, tree_session] = element::resolve_ax_session(state.selected_frame, session, state.iframe_sessions);
  auto reading = element::read_full_ax_tree(page->client, std::move(params), std::move(tree_session));
  auto tree = co_await std::move(reading);
  if (!tree) co_return fail(std::move(tree.error()));
  auto found = find_ax_node_by_role(tree->nodes, *role, name, exact);
  if (!found) co_return fail(std::move(found.error()));

  // An element the snapshot gave a reference is acted on, and named, by it;
  // another gets one for this command alone, and is named by role and name.
  if (auto known = ref_of(state.ref_map, found->first, state.selected_frame)) {
    auto acting = execute_subaction(state, command, "@" + *known);
    co_return co_await std::move(acting);
  }
  const std::string ref = fmt::format("@e{}", state.ref_map.take_next_ref());
  // Built before the next statement moves the name out of `found`.
  std::string as_seen = role_and_name(normalize_ax_role(*role), found->second);
  // The map's key has no "@", while the subaction gets the reference with it, hence substr(1) here
  // and at the removal.
  state.ref_map.add_with_frame(ref.substr(1), found->first, *role, std::move(found->second), std::nullopt,
                               state.selected_frame);
  auto acting = execute_subaction(state, command, ref);
  auto outcome = co_await std::move(acting);
  // Removed before the outcome is checked, so a failed subaction leaves no temporary reference
  // behind either.
  state.ref_map.remove(ref.substr(1));
  if (!outcome) co_return outcome;
  co_return named_answer(std::move(*outcome), ref, as_seen);
}

}  // namespace corvane::actions
