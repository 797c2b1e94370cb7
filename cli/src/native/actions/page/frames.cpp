/*
 * Resolves one frame from an element reference, a selector, a name or part of an address, and
 * stores its id in `selected_frame`. Each request first fetches the page's frame tree; it then
 * lists the trees, describes an element to learn which frame it shows, or searches by name and
 * address. Frames with a session of their own are reached through `iframe_sessions`, whose trees
 * are requested one by one. The current selection also matters to the next search, which starts
 * inside it when it can.
 */
#include "cli/src/native/actions/page/frames.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr const char* kNotFound = "Frame not found; inspect the frame tree and choose one exact frame";

// Lets callers compare without a null check, at the price that a missing member and an empty one
// look the same.
std::string text_or_empty(const Json& record, std::string_view key) {
  const std::string* text = json::text_member(record, key);
  return text ? *text : std::string();
}

// Compares in upper case, the form `nodeName` has for HTML elements.
bool is_frame_element(const Json& node) {
  const std::string* name = json::text_member(node, "nodeName");
  return name && (*name == "IFRAME" || *name == "FRAME");
}

// The value of the node's `name` attribute (flat name/value list).
std::optional<std::string> name_attribute(const Json& node) {
  const Json* attributes = json::member(node, "attributes");
  if (!attributes || !attributes->is_array()) return std::nullopt;
  // Steps over name and value pairs: in ["id", "a", "name", "b"], i = 0 sees "id", i = 2 sees
  // "name" and gives "b". Writing the bound as i + 1 < size keeps an empty list from wrapping
  // below zero and ignores a last name without a value.
  for (std::size_t i = 0; i + 1 < attributes->size(); i += 2)
    if ((*attributes)[i] == "name" && (*attributes)[i + 1].is_string()) return (*attributes)[i + 1].get<std::string>();
  return std::nullopt;
}

// The frame an <iframe> node shows: its content document's frame id, else
// its own (the browser puts it there, not on the content document).
const std::string* content_frame_id(const Json& node) {
  const Json* content = json::member(node, "contentDocument");
  const std::string* frame_id = content ? json::text_member(*content, "frameId") : nullptr;
  return frame_id ? frame_id : json::text_member(node, "frameId");
}

awaitable<Result<Json>> frame_tree_of(cdp::CdpClient& client, const std::string& session) {
  auto asking = client.send_command_no_params("Page.getFrameTree", session);
  co_return co_await std::move(asking);
}

// The caller identifies the node in `params`, by backend node id or object id. A reply without a
// node comes back as a successful JSON null, which the callers' frame element check then turns
// down.
awaitable<Result<Json>> describe(cdp::CdpClient& client, Json params, const std::string& session) {
  params["depth"] = 1;
  auto describing = client.send_command("DOM.describeNode", std::move(params), session);
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described.error()));
  const Json* node = json::member(*described, "node");
  co_return node ? *node : Json(nullptr);
}

// The shared last step of the ways to choose a frame. The id is copied into the state before it is
// moved into the answer; in the other order an emptied string would be stored.
Json selected(DaemonState& state, std::string label, std::string frame_id) {
  state.selected_frame = frame_id;
  return Json{{"frame", std::move(label)}, {"frameId", std::move(frame_id)}};
}

// `entry` points into the reference map and is not used after the first wait, during which the map
// could change. The answer's label is the element's `name` attribute, or the reference when it has
// none.
awaitable<Result<Json>> select_by_ref(DaemonState& state, const std::string& session, const std::string& ref) {
  const snapshot::RefEntry* entry = state.ref_map.get(ref);
  if (!entry) co_return fail(fmt::format("Unknown ref: {}", ref));
  if (!entry->backend_node_id) co_return fail(fmt::format("Ref {} has no backend node id", ref));
  auto describing = describe(*state.browser->client, Json{{"backendNodeId", *entry->backend_node_id}}, session);
  auto node = co_await std::move(describing);
  if (!node) co_return fail(std::move(node.error()));
  if (!is_frame_element(*node)) co_return fail("Ref does not point to an iframe element");
  const std::string* frame_id = content_frame_id(*node);
  if (!frame_id) co_return fail("Could not resolve frame ID for iframe element");
  co_return selected(state, name_attribute(*node).value_or(ref), *frame_id);
}

awaitable<Result<Json>> select_by_selector(DaemonState& state, const std::string& session,
                                           const std::string& selector) {
  auto resolving = element::resolve_element_object_id(state.browser->client, state.ref_map, session,
                                                      state.iframe_sessions, selector);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  // Uses the session that resolved the element, which may differ from the page's, because an
  // object id has a meaning only where it was issued.
  auto describing = describe(*state.browser->client, Json{{"objectId", object->object_id}}, object->session_id);
  auto node = co_await std::move(describing);
  if (!node) co_return fail(std::move(node.error()));
  if (!is_frame_element(*node)) co_return fail(fmt::format("Selector {} does not point to an iframe element", selector));
  const std::string* frame_id = content_frame_id(*node);
  if (!frame_id) co_return fail(fmt::format("Could not resolve frame ID for selector {}", selector));
  co_return selected(state, selector, *frame_id);
}

awaitable<Result<Json>> select_by_search(DaemonState& state, const Json& tree, const std::optional<std::string>& name,
                                         const std::optional<std::string>& url) {
  // Needs `name` or `url` to be set, which handle_frame checks before calling. With both given,
  // the name is the label even if the address is what matched.
  const std::string label = name ? *name : *url;
  const Json* root = &tree;
  // Searches the selected frame and its descendants. If the selection is not in this tree, as can
  // happen with a frame that has its own session, the whole tree is searched instead.
  if (state.selected_frame)
    if (const Json* inside = frame_subtree(tree, *state.selected_frame)) root = inside;
  if (auto found = find_frame(*root, name, url)) co_return selected(state, label, std::move(*found));
  // Reached when the page's tree has no match. Here the top frame of each session is tested
  // without going into its children, and the id selected is the map's key. A failed request ends
  // the search with its error.
  for (const auto& [frame_id, session] : state.iframe_sessions) {
    auto asking = frame_tree_of(*state.browser->client, session);
    auto reply = co_await std::move(asking);
    if (!reply) co_return fail(std::move(reply.error()));
    const Json* oopif = json::member(*reply, "frameTree");
    const Json* frame = oopif ? json::member(*oopif, "frame") : nullptr;
    if (frame && frame_matches(*frame, name, url)) co_return selected(state, label, frame_id);
  }
  co_return fail(kNotFound);
}

// One failing session fails the whole listing, while a reply without a tree is just left out.
// `rootFrameId` carries the map's key, so each tree can be tied back to its frame.
awaitable<Result<Json>> list_frames(DaemonState& state, Json tree) {
  Json oopifs = Json::array();
  for (const auto& [frame_id, session] : state.iframe_sessions) {
    auto asking = frame_tree_of(*state.browser->client, session);
    auto reply = co_await std::move(asking);
    if (!reply) co_return fail(std::move(reply.error()));
    if (const Json* oopif = json::member(*reply, "frameTree"))
      oopifs.push_back(Json{{"frameTree", *oopif}, {"rootFrameId", frame_id}});
  }
  co_return Json{{"frameTree", std::move(tree)}, {"oopifFrameTrees", std::move(oopifs)}};
}

std::optional<std::string> optional_text(const Json& command, std::string_view key) {
  const std::string* text = json::text_member(command, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// Either test is enough when both are given. The name must be equal, the address need only contain
// `url`: "shop" matches any address with "shop" in it. An empty `url` is contained in every
// address, and an empty `name` matches frames without a name.
bool frame_matches(const Json& frame, const std::optional<std::string>& name, const std::optional<std::string>& url) {
  return (name && *name == text_or_empty(frame, "name")) ||
         (url && text_or_empty(frame, "url").find(*url) != std::string::npos);
}

std::optional<std::string> find_frame(const Json& node, const std::optional<std::string>& name,
                                      const std::optional<std::string>& url) {
  const Json* frame = json::member(node, "frame");
  if (!frame) return std::nullopt;
  const std::string* id = json::text_member(*frame, "id");
  if (!id) return std::nullopt;
  if (frame_matches(*frame, name, url)) return *id;
  const Json* children = json::member(node, "childFrames");
  if (!children || !children->is_array()) return std::nullopt;
  // Each child's subtree is finished before the next sibling. If the root holds A and X, and A
  // holds another X, a search for X gives the one under A.
  for (const auto& child : *children)
    if (auto found = find_frame(child, name, url)) return found;
  return std::nullopt;
}

// The result points into `node`, so the tree must outlive it. Unlike find_frame, this goes on into
// the children of a frame without an id.
const Json* frame_subtree(const Json& node, std::string_view frame_id) {
  const Json* frame = json::member(node, "frame");
  const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
  if (id && *id == frame_id) return &node;
  const Json* children = json::member(node, "childFrames");
  if (!children || !children->is_array()) return nullptr;
  for (const auto& child : *children)
    if (const Json* found = frame_subtree(child, frame_id)) return found;
  return nullptr;
}

awaitable<Result<Json>> handle_frame(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const auto selector = optional_text(command, "selector");
  const auto name = optional_text(command, "name");
  const auto url = optional_text(command, "url");
  // Requested before the kind of selection is known, so a failure here also fails a selection by
  // reference or selector.
  auto asking = frame_tree_of(*state.browser->client, *session);
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* tree_member = json::member(*reply, "frameTree");
  Json tree = tree_member ? *tree_member : Json(nullptr);
  // The value must be the JSON boolean true; the text "true" does not count and falls through to
  // the selection below.
  if (const Json* list = json::member(command, "list"); list && *list == true)
    co_return co_await list_frames(state, std::move(tree));
  if (selector) {
    // Text that parses as a reference is taken as one, and an unknown reference fails without
    // being tried as a selector.
    if (auto ref = snapshot::parse_ref(*selector)) co_return co_await select_by_ref(state, *session, *ref);
    co_return co_await select_by_selector(state, *session, *selector);
  }
  if (name || url) co_return co_await select_by_search(state, tree, name, url);
  co_return fail("Pass selector, name, or url to resolve one frame");
}

// Changes the state alone and sends nothing, so it answers even without a browser.
awaitable<Result<Json>> handle_mainframe(DaemonState& state) {
  state.selected_frame.reset();
  co_return Json{{"frame", "main"}};
}

}  // namespace corvane::actions
