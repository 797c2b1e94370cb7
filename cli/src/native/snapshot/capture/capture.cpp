#include "cli/src/native/snapshot/capture/capture.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/snapshot/capture/page_tree.hpp"
#include "cli/src/native/snapshot/cursor_interactive.hpp"
#include "cli/src/native/snapshot/roles.hpp"
#include "cli/src/native/snapshot/skipped_content.hpp"
#include "cli/src/native/snapshot/tree_reading.hpp"
#include "cli/src/runtime/all_at_once.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::snapshot {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using json::Json;

constexpr std::string_view kEmptyPage = "(empty page)";
constexpr std::string_view kNoInteractive = "(no interactive elements)";

awaitable<Result<Json>> send(std::shared_ptr<cdp::CdpClient> client, std::string method,
                             std::optional<Json> params, std::string session) {
  auto op = client->send_command(std::move(method), std::move(params), std::move(session));
  co_return co_await std::move(op);
}

// The DOM domain enabled on the session.
awaitable<Result<void>> enable_dom(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session) {
  auto enabling = send(client, "DOM.enable", std::nullopt, session);
  auto enabled = co_await std::move(enabling);
  if (!enabled) co_return fail(std::move(enabled.error()));
  co_return Result<void>{};
}

// The backend node ids under the first match of the selector in the
// document (the session's main document, or the frame's), shadow trees
// included.
awaitable<Result<std::unordered_set<std::int64_t>>> selector_scope(const std::shared_ptr<cdp::CdpClient>& client,
                                                                   const std::string& session,
                                                                   const std::optional<std::string>& frame_id,
                                                                   const std::string& selector) {
  Json params{{"expression", fmt::format("document.querySelector({})", json::dump(Json(selector)))},
              {"returnByValue", false},
              {"awaitPromise", false}};
  if (frame_id) {
    auto context = client->documents()->context(session, *frame_id);
    if (!context) co_return fail(fmt::format("Frame execution context detached: {}", *frame_id));
    if (context->unique_id) params["uniqueContextId"] = *context->unique_id;
    else params["contextId"] = context->id;
  }
  auto evaluating = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session);
  auto found = co_await std::move(evaluating);
  if (!found) co_return fail(std::move(found.error()));
  if (const auto& details = found->exceptionDetails) {
    const auto& exception = details->exception;
    std::string why = exception && exception->description ? *exception->description : details->text;
    co_return fail(fmt::format("Invalid selector '{}': {}", selector, why));
  }
  if (found->result.subtype != "node" || !found->result.objectId)
    co_return fail(fmt::format("Selector '{}' did not match any element", selector));
  Json describe{{"objectId", *found->result.objectId}, {"depth", -1}, {"pierce", true}};
  auto describing = client->send_command("DOM.describeNode", std::move(describe), session);
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described.error()));
  const Json* node = json::member(*described, "node");
  if (!node) co_return fail(fmt::format("Could not resolve DOM node for selector '{}'", selector));
  std::unordered_set<std::int64_t> scope;
  collect_backend_node_ids(*node, scope);
  if (scope.empty()) co_return fail(fmt::format("Could not resolve backendNodeId for selector '{}'", selector));
  co_return scope;
}

// The answer in a slot of a batch, when the command ran and succeeded.
const Json* answer_in(const std::optional<Result<Json>>& slot) { return slot && *slot ? &**slot : nullptr; }

// The target address of every referenced link, read on the session.
awaitable<void> read_link_urls(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                               std::vector<TreeNode>& nodes) {
  std::vector<std::size_t> links;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (is_link_role(nodes[i].role) && nodes[i].has_ref && nodes[i].backend_node_id) links.push_back(i);
  if (links.empty()) co_return;
  auto resolving = runtime::all_at_once<Result<Json>>(links.size(), [&](std::size_t i) {
    return send(client, "DOM.resolveNode", Json{{"backendNodeId", *nodes[links[i]].backend_node_id}}, session);
  });
  auto resolved = co_await std::move(resolving);
  std::vector<std::pair<std::size_t, std::string>> objects;  // node, object id
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Json::json_pointer at("/object/objectId");
    const Json* answer = answer_in(resolved[i]);
    if (answer && answer->contains(at) && answer->at(at).is_string())
      objects.emplace_back(links[i], answer->at(at).get<std::string>());
  }
  auto reading = runtime::all_at_once<Result<Json>>(objects.size(), [&](std::size_t i) {
    return send(client, "Runtime.callFunctionOn",
                Json{{"objectId", objects[i].second},
                     {"functionDeclaration", "function() { return this.href || ''; }"},
                     {"returnByValue", true}},
                session);
  });
  auto hrefs = co_await std::move(reading);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Json::json_pointer at("/result/value");
    const Json* answer = answer_in(hrefs[i]);
    if (!answer || answer->contains("exceptionDetails") || !answer->contains(at)) continue;
    const Json& value = answer->at(at);
    if (value.is_string() && !value.get_ref<const std::string&>().empty())
      nodes[objects[i].first].url = value.get<std::string>();
  }
}

// The accessibility tree of the session, the domain enabled; read whole
// when the tests' switch says so, with the same failures.
awaitable<Result<AXTreeReply>> read_enabled_ax_tree(std::shared_ptr<cdp::CdpClient> client, Json params,
                                                    std::string session) {
  static constexpr const char* kMethod = "Accessibility.getFullAXTree";
  if (!whole_ax_tree_reading().load(std::memory_order_relaxed)) {
    // The reply is read record by record into the tree's compact form while
    // its text is held, never into a list of records or a generic value.
    auto reading = client->send_command_typed<AXTreeReply>(kMethod, std::move(params), std::move(session));
    co_return co_await std::move(reading);
  }
  auto sending = client->send_command(kMethod, std::move(params), std::move(session));
  auto whole = co_await std::move(sending);
  if (!whole) co_return fail(std::move(whole.error()));
  auto read = json::from_json<AXTreeReply>(std::move(*whole));
  if (!read) co_return fail(fmt::format("Failed to deserialize CDP response for {}: {}", kMethod, read.error()));
  co_return std::move(*read);
}

// The accessibility tree of the session. The domain is enabled only here,
// just before the read (the session answers in order), and disabled once it
// answered, since an enabled domain keeps the renderer's tree of the page
// for as long as the page lives: the browser keeps no tree of a page whose
// tree is computed in the page, nor of one read once.
awaitable<Result<AXTreeReply>> read_ax_tree(std::shared_ptr<cdp::CdpClient> client, Json params,
                                            std::string session) {
  auto enabling = client->send_command_no_wait("Accessibility.enable", std::nullopt, session);
  co_await std::move(enabling);
  auto reading = read_enabled_ax_tree(client, std::move(params), session);
  auto read = co_await std::move(reading);
  auto disabling = client->send_command_no_wait("Accessibility.disable", std::nullopt, std::move(session));
  co_await std::move(disabling);
  co_return read;
}

void warn_frame_left_out(std::string_view ref_id, std::string_view why) {
  fmt::print(stderr, "[corvane] Warning: frame {} left out of the snapshot: {}\n", ref_id, why);
}

// What the capture reads of the browser before it builds the tree.
struct TreeReading {
  std::string serving;  // the session serving the tree
  std::optional<std::unordered_set<std::int64_t>> scope;
  Result<Json> frame_tree = fail(std::string());
  Result<AXTreeReply> ax = fail(std::string());
  Result<CursorElements> cursor = fail(std::string());
};

// The tree computed in the main frame that the frame tree names.
awaitable<PageTree> page_tree_of_frame(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                       const Result<Json>& frames, std::string token, bool full) {
  const Json* root = frames ? json::member(*frames, "frameTree") : nullptr;
  const Json* frame = root ? json::member(*root, "frame") : nullptr;
  const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
  if (!id) co_return PageTree{};
  auto computing = compute_page_tree(std::move(client), std::move(session), *id, token, token, full);
  co_return co_await std::move(computing);
}

// The frame tree, then the tree computed in the page's main frame.
awaitable<std::pair<Result<Json>, PageTree>> frame_then_page_tree(std::shared_ptr<cdp::CdpClient> client,
                                                                  std::string session,
                                                                  awaitable<Result<Json>> framing,
                                                                  std::string token, bool full) {
  std::pair<Result<Json>, PageTree> out{co_await std::move(framing), PageTree{}};
  auto computing = page_tree_of_frame(std::move(client), std::move(session), out.first, std::move(token), full);
  out.second = co_await std::move(computing);
  co_return out;
}

// The frame tree, the tree computed in the page and the cursor scan's
// elements. The walk reads the scan's marks and names the nodes of those it
// meets, so it goes out behind the scan: where the browser has announced the
// walk's world, behind the listener lookup, which goes out first so that its
// answer is back while the scan runs; else behind the answers of the frame
// tree, of the world and of the lookup.
awaitable<void> read_page_route(std::shared_ptr<cdp::CdpClient> client, const std::string& serving,
                                Json tree_params, const CursorScan& cursor, bool full, TreeReading& read) {
  using namespace asio::experimental::awaitable_operators;
  auto framing = client->send_command_no_params("Page.getFrameTree", serving);
  PageTree tree;
  Result<Json> records = fail(std::string());
  if (auto world = known_page_tree_world(*client, serving)) {
    auto scanning = run_cursor_scan(cursor, world->document);
    auto walking = compute_page_tree_in(client, serving, world->world, cursor.token, cursor.token, full);
    std::optional<PageTree> walked;
    std::tie(read.frame_tree, walked, records) =
        co_await (std::move(framing) && std::move(walking) && std::move(scanning));
    if (!records && world->document) {
      // The scan's context went with its document, and the walk's world
      // with it: the frame's new document is scanned, then walked below. A
      // walk that did answer met none of the scan's marks: the export is read.
      auto rescanning = run_cursor_scan(cursor);
      records = co_await std::move(rescanning);
      if (walked) walked = PageTree{};
    }
    if (walked) {
      tree = std::move(*walked);
    } else {
      // The world went with its document: the frame's new one gets its own.
      auto computing = page_tree_of_frame(client, serving, read.frame_tree, cursor.token, full);
      tree = co_await std::move(computing);
    }
  } else {
    auto walking = frame_then_page_tree(client, serving, std::move(framing), cursor.token, full);
    auto scanning = run_cursor_scan(cursor);
    std::pair<Result<Json>, PageTree> walked{fail(std::string()), PageTree{}};
    std::tie(walked, records) = co_await (std::move(walking) && std::move(scanning));
    read.frame_tree = std::move(walked.first);
    tree = std::move(walked.second);
  }
  note_walk_verdict(*client, serving, full, tree.built.has_value());
  if (tree.built) {
    ++page_tree_captures();
    read.ax = AXTreeReply{std::move(*tree.built)};
    read.cursor = cursor_elements_at(tree.cursor, records);
    auto removing = remove_cursor_marks(cursor, records);
    co_await std::move(removing);
  } else {
    // Declined: the exported tree and the scan's marks are read beside the
    // clean-up of the walk's marks.
    auto reading = read_ax_tree(client, std::move(tree_params), serving);
    auto marking = read_back_cursor_marks(cursor, std::move(records));
    if (!tree.cleaned) {
      auto cleaning = clean_page_tree_marks(client, serving, cursor.token);
      std::tie(read.ax, read.cursor, tree.cleaned) =
          co_await (std::move(reading) && std::move(marking) && std::move(cleaning));
    } else {
      std::tie(read.ax, read.cursor) = co_await (std::move(reading) && std::move(marking));
    }
  }
  if (!*tree.cleaned)
    fmt::print(stderr, "[corvane] Warning: failed to clean up {} attributes: {}\n", kPageTreeMarker,
               tree.cleaned->error());
}

// The frame tree, the exported tree and the cursor marks' query and scan,
// sent together: the page answers them in that order (the query's second
// half, sent on its first answer, after the scan), and the scan runs while
// the tree's reply is read.
awaitable<void> read_export_route(std::shared_ptr<cdp::CdpClient> client, const std::string& serving,
                                  Json tree_params, const CursorScan& cursor, TreeReading& read) {
  using namespace asio::experimental::awaitable_operators;
  auto framing = client->send_command_no_params("Page.getFrameTree", serving);
  auto querying = query_cursor_marks(cursor);
  auto reading = read_ax_tree(client, std::move(tree_params), serving);
  auto scanning = run_cursor_scan(cursor);
  Result<Json> marks = fail(std::string()), records = fail(std::string());
  std::tie(read.frame_tree, marks, read.ax, records) =
      co_await (std::move(framing) && std::move(querying) && std::move(reading) && std::move(scanning));
  auto marking = read_cursor_marks(cursor, std::move(marks), std::move(records));
  read.cursor = co_await std::move(marking);
}

// Content skipped off screen shown, where `shown` says so: the function that
// hides it again.
awaitable<std::optional<std::string>> show_skipped_content_if(bool shown, std::shared_ptr<cdp::CdpClient> client,
                                                              std::string session) {
  if (!shown) co_return std::nullopt;
  auto showing = show_skipped_content(std::move(client), std::move(session));
  co_return co_await std::move(showing);
}

// The frame's session, the selector's scope, then the reads of the route the
// options take (the export's, where the walk declined the document lately).
// An out-of-process frame's elements are scanned in its own document.
awaitable<Result<TreeReading>> read_tree(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                         const SnapshotOptions& options, std::optional<std::string> frame_id,
                                         const IframeSessions& iframe_sessions) {
  // The session that holds the document, then the one serving its tree.
  std::string document_session = session_id;
  if (frame_id) {
    auto finding = documents::evaluation::session_for_frame(*client, session_id, iframe_sessions, *frame_id);
    auto found = co_await std::move(finding);
    if (!found) co_return fail(std::move(found.error()));
    document_session = std::move(*found);
  }
  auto [tree_params, serving] = element::resolve_ax_session(frame_id, document_session, iframe_sessions);

  TreeReading read;
  if (options.selector) {
    auto scoping = selector_scope(client, document_session, frame_id, *options.selector);
    auto scoped = co_await std::move(scoping);
    if (!scoped) co_return fail(std::move(scoped.error()));
    read.scope = std::move(*scoped);
  }

  if (serving != session_id) {
    auto enabling = enable_dom(client, serving);
    co_await std::move(enabling);
  }

  using namespace asio::experimental::awaitable_operators;
  // Content skipped off screen is shown ahead of the reads (the session runs
  // them in order) when the tree is the one of the session's main document,
  // and hidden again after them.
  auto showing = show_skipped_content_if(tree_params.empty(), client, serving);
  const CursorScan cursor = begin_cursor_scan(client, serving);
  std::optional<std::string> restore;
  if (takes_page_route(options, frame_id) && !skips_declined_walk(*client, serving, !options.interactive)) {
    auto reading = read_page_route(client, serving, std::move(tree_params), cursor, !options.interactive, read);
    restore = co_await (std::move(showing) && std::move(reading));
  } else {
    auto reading = read_export_route(client, serving, std::move(tree_params), cursor, read);
    restore = co_await (std::move(showing) && std::move(reading));
  }
  if (restore) {
    auto hiding = hide_skipped_content(client, serving, std::move(*restore));
    co_await std::move(hiding);
  }
  read.serving = std::move(serving);
  co_return read;
}

awaitable<Result<std::string>> capture(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                       const SnapshotOptions& options, RefMap& ref_map,
                                       std::optional<std::string> frame_id, const IframeSessions& iframe_sessions,
                                       bool expand_frames) {
  // The reads go out right behind the enables, not a round trip later; a
  // failed enable still ends the capture before anything read is looked at.
  using namespace asio::experimental::awaitable_operators;
  auto enabling = enable_dom(client, session_id);
  auto reading = read_tree(client, session_id, options, frame_id, iframe_sessions);
  auto [enabled, read] = co_await (std::move(enabling) && std::move(reading));
  if (!enabled) co_return fail(std::move(enabled.error()));
  if (!read) co_return fail(std::move(read.error()));
  const std::string& serving = read->serving;

  std::optional<std::string> loader;
  if (read->frame_tree)
    if (const Json* root = json::member(*read->frame_tree, "frameTree"))
      if (auto id = frame_loader(*root, frame_id)) loader = std::string(*id);
  const bool durable = ref_map.observe_document(session_id, frame_id, serving, loader);

  if (!read->ax) co_return fail(std::move(read->ax.error()));
  SnapshotTree tree = std::move(read->ax->nodes).finish();
  read->ax = fail(std::string());

  std::vector<std::size_t> roots;
  if (const auto& scope = read->scope) {
    roots = scoped_roots(tree.nodes, *scope);
    if (roots.empty())
      co_return fail(fmt::format("No accessibility node found for selector '{}'", *options.selector));
  } else {
    roots = std::move(tree.roots);
  }

  const CursorElements cursor = read->cursor ? std::move(*read->cursor) : CursorElements{};
  assign_references(tree.nodes, cursor, ref_map, session_id, frame_id, durable);

  if (options.urls) {
    auto linking = read_link_urls(client, serving, tree.nodes);
    co_await std::move(linking);
  }

  std::vector<FrameLine> frame_lines;
  std::string text = render_snapshot(tree.nodes, roots, options, &frame_lines);

  if (expand_frames && !frame_lines.empty()) {
    std::unordered_map<std::size_t, FrameLine> line_of;
    for (const auto& line : frame_lines) line_of.emplace(line.node, line);
    // The frames' own texts are not scoped: the frame line is inside the scope.
    SnapshotOptions frame_options = options;
    frame_options.selector.reset();
    std::vector<FrameBlock> blocks;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const TreeNode& node = tree.nodes[i];
      auto line = line_of.find(i);
      if (line == line_of.end() || !node.backend_node_id) continue;
      Json describe{{"backendNodeId", *node.backend_node_id}, {"depth", 1}};
      auto describing = client->send_command("DOM.describeNode", std::move(describe), serving);
      auto described = co_await std::move(describing);
      if (!described) {
        warn_frame_left_out(*node.ref_id, described.error());
        continue;
      }
      const Json* dom = json::member(*described, "node");
      const std::string* child = nullptr;
      if (dom) {
        if (const Json* document = json::member(*dom, "contentDocument")) child = json::text_member(*document, "frameId");
        if (!child) child = json::text_member(*dom, "frameId");
      }
      if (!child) {
        warn_frame_left_out(*node.ref_id, "its element names no frame");
        continue;
      }
      auto capturing = capture(client, session_id, frame_options, ref_map, *child, iframe_sessions, false);
      auto child_text = co_await std::move(capturing);
      if (!child_text) {
        warn_frame_left_out(*node.ref_id, child_text.error());
        continue;
      }
      if (!is_placeholder_text(*child_text)) blocks.push_back({line->second, std::move(*child_text)});
    }
    text = splice_frames(text, std::move(blocks));
  }

  if (options.compact) text = compact_tree(text, options.interactive);
  std::string_view kept = util::trim(text);
  if (kept.empty()) co_return std::string(options.interactive ? kNoInteractive : kEmptyPage);
  if (kept.size() == text.size()) co_return text;
  co_return std::string(kept);
}

}  // namespace

void assign_references(std::vector<TreeNode>& nodes, const CursorElements& cursor, RefMap& ref_map,
                       std::string_view page_session_id, const std::optional<std::string>& frame_id, bool durable) {
  promote_hidden_inputs(nodes, cursor);
  RoleNameTracker tracker;
  std::vector<std::size_t> occurrences;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& node = nodes[i];
    bool listed = !node.role.empty() && node.backend_node_id && cursor.contains(*node.backend_node_id);
    if (!listed && !is_role_referenced(node.role, node.name)) continue;
    occurrences.push_back(tracker.track(node.role, node.name, i));
  }
  const auto duplicates = tracker.get_duplicates();
  const auto& entries = tracker.entries();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& [index, key] = entries[k];
    TreeNode& node = nodes[index];
    std::optional<std::size_t> nth;
    if (duplicates.contains(key)) nth = occurrences[k];
    const std::string* kept = nullptr;
    if (durable && node.backend_node_id) kept = ref_map.durable_ref(page_session_id, frame_id, *node.backend_node_id);
    std::string ref_id;
    if (kept) {
      ref_id = *kept;
    } else {
      ref_id = fmt::format("e{}", ref_map.take_next_ref());
      if (durable && node.backend_node_id)
        ref_map.remember_durable_ref(page_session_id, frame_id, *node.backend_node_id, ref_id);
    }
    ref_map.add_with_frame(ref_id, node.backend_node_id, node.role, node.name, nth, frame_id);
    node.ref_id = std::move(ref_id);
    node.has_ref = true;
    if (node.backend_node_id)
      if (auto found = cursor.find(*node.backend_node_id); found != cursor.end())
        node.cursor_info = std::make_shared<const CursorElementInfo>(found->second);
  }
}

std::vector<std::size_t> scoped_roots(const std::vector<TreeNode>& nodes,
                                      const std::unordered_set<std::int64_t>& scope) {
  // A node of no element (generated content, an anonymous box) is in the
  // scope of the nearest node above it that has one.
  enum Seen : char { unseen, outside, inside, on_path };
  std::vector<Seen> seen(nodes.size(), unseen);
  auto in_scope = [&](std::size_t i) {
    std::vector<std::size_t> path;
    Seen found = outside;
    for (std::size_t at = i;;) {
      if (seen[at] == inside || seen[at] == outside) {
        found = seen[at];
        break;
      }
      if (seen[at] == on_path) break;  // a loop of parents
      seen[at] = on_path;
      path.push_back(at);
      if (const auto& id = nodes[at].backend_node_id) {
        found = scope.contains(*id) ? inside : outside;
        break;
      }
      if (!nodes[at].parent) break;
      at = *nodes[at].parent;
    }
    for (auto at : path) seen[at] = found;
    return seen[i] == inside;
  };
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (in_scope(i) && (!nodes[i].parent || !in_scope(*nodes[i].parent))) roots.push_back(i);
  return roots;
}

std::string splice_frames(const std::string& text, std::vector<FrameBlock> blocks) {
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const FrameBlock& a, const FrameBlock& b) { return a.line.end < b.line.end; });
  std::string out;
  std::size_t extra = 0;
  for (const auto& block : blocks) extra += block.text.size() + 64;
  out.reserve(text.size() + extra);
  std::size_t copied = 0;
  for (const auto& block : blocks) {
    std::size_t at = std::min(block.line.end, text.size());
    out.append(text, copied, at - copied);
    copied = at;
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    const std::size_t indent = block.line.depth * 2 + 2;
    std::string_view rest = block.text;
    while (true) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.append(indent, ' ');
      out.append(line);
      out.push_back('\n');
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

bool is_placeholder_text(std::string_view text) {
  return text.empty() || text == kEmptyPage || text == kNoInteractive;
}

std::atomic<bool>& whole_ax_tree_reading() {
  static std::atomic<bool> whole{false};
  return whole;
}

awaitable<Result<std::string>> take_snapshot(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                             const SnapshotOptions& options, RefMap& ref_map,
                                             std::optional<std::string> frame_id,
                                             const IframeSessions& iframe_sessions) {
  auto capturing = capture(std::move(client), std::move(session_id), options, ref_map, std::move(frame_id),
                           iframe_sessions, true);
  co_return co_await std::move(capturing);
}

}  // namespace corvane::snapshot
