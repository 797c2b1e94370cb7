#include "cli/src/native/snapshot/capture/page_tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/client_worlds.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/snapshot/capture/page_tree.js.hpp"
#include "cli/src/native/snapshot/capture/page_tree_learn.js.hpp"
#include "cli/src/native/snapshot/capture/page_tree_links.js.hpp"
#include "cli/src/native/snapshot/capture/page_tree_rules.js.hpp"
#include "cli/src/native/snapshot/cursor_cleanup.js.hpp"
#include "cli/src/native/snapshot/cursor_interactive.hpp"
#include "cli/src/native/snapshot/may_author_set.js.hpp"
#include "cli/src/native/snapshot/roles.hpp"
#include "cli/src/runtime/all_at_once.hpp"
#include "cli/src/util/js_literal.hpp"

namespace corvane::snapshot {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using json::Json;

// One record of the walk's answer: [children, role, name, value, states,
// level, checked], the role an index into the answer's roles; the fields
// after the role that hold their default ("" or 0) at the end are left out.
struct WalkRecord {
  std::size_t first_child = 0, child_count = 0;  // in WalkAnswer::children
  std::uint64_t role = 0;
  std::string name, value;
  std::uint64_t states = 0, level = 0;
  std::string checked;
};

// The walk's answer (page_tree.js tells its members), read from its text.
struct WalkAnswer {
  std::vector<std::string> roles;
  std::vector<WalkRecord> records;
  std::vector<std::uint64_t> children;
  std::vector<std::int64_t> ids;
  std::vector<std::array<std::uint64_t, 2>> cursor;  // record, mark
  std::optional<std::uint64_t> nodes;
  std::optional<std::vector<std::uint64_t>> fresh;
  std::vector<std::uint64_t> asked;  // records named by the browser
  std::vector<std::vector<std::uint64_t>> grafts;  // record, depth, places
  bool held = false;  // the walk took the styles its world kept
};

// A list, each element read by `element`.
template <class Element>
bool read_list(json::TextReader& r, Element&& element) {
  if (r.peek_ws() != '[') return false;
  return json::detail::read_bracketed(r, false, [&] {
    for (bool first = true;;) {
      int next = r.next_element(first);
      if (next <= 0) return next == 0;
      if (!element()) return false;
    }
  });
}

bool read_record(json::TextReader& r, WalkAnswer& answer) {
  WalkRecord& record = answer.records.emplace_back();
  record.first_child = answer.children.size();
  std::size_t at = 0;
  auto field = [&] {
    using json::detail::read_text;
    switch (at++) {
      case 0:
        if (!read_list(r, [&] { return read_text(r, answer.children.emplace_back()); })) return false;
        record.child_count = answer.children.size() - record.first_child;
        return true;
      case 1: return read_text(r, record.role);
      case 2: return read_text(r, record.name);
      case 3: return read_text(r, record.value);
      case 4: return read_text(r, record.states);
      case 5: return read_text(r, record.level);
      case 6: return read_text(r, record.checked);
      default: return false;
    }
  };
  return read_list(r, field) && at >= 2;
}

// The answer of a walk that took the document; nothing where the text is
// not one the page gives.
std::optional<WalkAnswer> read_walk_answer(std::string_view text) {
  using json::detail::read_text;
  json::TextReader r(text);
  WalkAnswer answer;
  if (r.peek_ws() != '{') return std::nullopt;
  std::string scratch;
  const bool read = json::detail::read_bracketed(r, true, [&] {
    for (bool first = true;;) {
      int next = r.next_key(first);
      if (next <= 0) return next == 0;
      r.eat();
      std::string_view key;
      if (!r.string(scratch, key) || !r.colon()) return false;
      bool ok = false;
      if (key == "roles") {
        ok = read_text(r, answer.roles);
      } else if (key == "records") {
        ok = read_list(r, [&] { return read_record(r, answer); });
      } else if (key == "ids") {
        ok = read_text(r, answer.ids);
      } else if (key == "cursor") {
        ok = read_list(r, [&] {
          auto& pair = answer.cursor.emplace_back();
          std::size_t at = 0;
          return read_list(r, [&] { return at < pair.size() && read_text(r, pair[at++]); }) && at == pair.size();
        });
      } else if (key == "nodes") {
        ok = read_text(r, answer.nodes.emplace());
      } else if (key == "fresh") {
        ok = read_text(r, answer.fresh.emplace());
      } else if (key == "asked") {
        ok = read_text(r, answer.asked);
      } else if (key == "grafts") {
        ok = read_text(r, answer.grafts);
      } else if (key == "held") {
        ok = read_text(r, answer.held);
      } else {
        ok = r.value(nullptr);
      }
      if (!ok) return false;
    }
  });
  if (!read || !r.end() || answer.records.empty()) return std::nullopt;
  return answer;
}

// Record index -> backend node id, from the marks in a document snapshot;
// nothing when a mark is on two nodes or a shadow root is closed.
std::optional<std::unordered_map<std::size_t, std::int64_t>> marked_nodes(const Json& snapshot,
                                                                          std::string_view token) {
  const Json* strings = json::member(snapshot, "strings");
  const Json* documents = json::member(snapshot, "documents");
  if (!strings || !strings->is_array() || !documents || !documents->is_array()) return std::nullopt;
  std::optional<std::int64_t> marker, closed;
  for (std::size_t i = 0; i < strings->size(); ++i) {
    const Json& text = (*strings)[i];
    if (!text.is_string()) continue;
    if (text.get_ref<const std::string&>() == kPageTreeMarker) marker = static_cast<std::int64_t>(i);
    if (text.get_ref<const std::string&>() == "closed") closed = static_cast<std::int64_t>(i);
  }
  std::unordered_map<std::size_t, std::int64_t> found;
  for (const Json& document : *documents) {
    const Json* nodes = json::member(document, "nodes");
    if (!nodes) return std::nullopt;
    if (const Json* kinds = json::member(*nodes, "shadowRootType"); kinds && closed)
      if (const Json* values = json::member(*kinds, "value"); values && values->is_array())
        for (const Json& kind : *values)
          if (kind == Json(*closed)) return std::nullopt;
    const Json* ids = json::member(*nodes, "backendNodeId");
    const Json* attributes = json::member(*nodes, "attributes");
    if (!marker || !ids || !attributes || !ids->is_array() || !attributes->is_array()) continue;
    for (std::size_t n = 0; n < attributes->size() && n < ids->size(); ++n) {
      const Json& pairs = (*attributes)[n];
      if (!pairs.is_array() || !(*ids)[n].is_number_integer()) continue;
      for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) {
        if (pairs[k] != Json(*marker) || !pairs[k + 1].is_number_unsigned()) continue;
        const auto at = pairs[k + 1].get<std::size_t>();
        const Json* value = at < strings->size() ? &(*strings)[at] : nullptr;
        auto index = value && value->is_string() ? parse_cursor_mark(value->get_ref<const std::string&>(), token)
                                                 : std::nullopt;
        if (!index) continue;
        if (!found.try_emplace(*index, (*ids)[n].get<std::int64_t>()).second) return std::nullopt;
      }
    }
  }
  return found;
}

// The browser's nodes of a graft's subtree (its inline text boxes left
// out) in document order, the first its element's, each with its level in
// the walk's order of levels (an ignored node deepens none) and the
// indices of its children.
struct Subtree {
  std::vector<cdp::AXNode> nodes;
  std::vector<std::uint64_t> levels;
  std::vector<std::vector<std::size_t>> children;
};

// The order of the tree's nodes: the walk's records in theirs, a graft's
// element in its record's place, and the nodes below it at the place the
// walk gave for their level (right after it at its own level, at the end
// below the walk's deepest level), by level, graft and document order.
// Each item is a record (`graft` none) or a graft's node.
struct Placed {
  std::size_t record = 0;
  std::optional<std::size_t> graft;
  std::size_t node = 0;
};
std::optional<std::vector<Placed>> tree_order(const WalkAnswer& answer, const std::vector<Subtree>& subtrees) {
  const std::size_t count = answer.records.size();
  if (subtrees.size() != answer.grafts.size()) return std::nullopt;
  struct Inserted {
    std::uint64_t at, level;
    std::size_t graft, node;
  };
  std::vector<Inserted> inserted;
  std::unordered_map<std::size_t, std::size_t> graft_of;  // record -> graft
  for (std::size_t g = 0; g < subtrees.size(); ++g) {
    const auto& graft = answer.grafts[g];
    if (graft.size() < 2 || graft[0] == 0 || graft[0] >= count || !graft_of.emplace(graft[0], g).second)
      return std::nullopt;
    const WalkRecord& record = answer.records[graft[0]];
    if (record.child_count || record.role >= answer.roles.size() || !answer.roles[record.role].empty())
      return std::nullopt;
    const std::uint64_t depth = graft[1];
    for (std::size_t k = 1; k < subtrees[g].nodes.size(); ++k) {
      const std::uint64_t level = subtrees[g].levels[k];
      std::uint64_t at = count;
      if (level == depth) at = graft[0] + 1;
      else if (level - depth - 1 < graft.size() - 2) at = graft[level - depth + 1];
      if (at > count) return std::nullopt;
      inserted.push_back({at, level, g, k});
    }
  }
  std::ranges::stable_sort(inserted, [](const Inserted& a, const Inserted& b) {
    return std::tie(a.at, a.level) < std::tie(b.at, b.level);
  });
  std::vector<Placed> order;
  order.reserve(count + inserted.size());
  auto next = inserted.begin();
  for (std::size_t i = 0; i <= count; ++i) {
    for (; next != inserted.end() && next->at == i; ++next) order.push_back({0, next->graft, next->node});
    if (i == count) break;
    if (auto g = graft_of.find(i); g != graft_of.end()) order.push_back({i, g->second, 0});
    else order.push_back({i, std::nullopt, 0});
  }
  return order;
}

// The records fed into a tree builder, each graft's in place of the
// browser's nodes of its subtree (`subtrees`, in the answer's order of
// grafts), each referenced one with its backend node id (known to the page,
// or found by its mark in `marked`), their texts taken over; nothing when
// the answer is not one the page gives, a referenced record has no id or
// two nodes share one.
std::optional<TreeBuilder> page_tree_records(WalkAnswer& answer, std::vector<Subtree>& subtrees,
                                             const std::unordered_map<std::size_t, std::int64_t>& marked,
                                             std::unordered_map<std::size_t, std::int64_t>& record_ids) {
  const std::size_t count = answer.records.size();
  if (answer.ids.size() != count) return std::nullopt;
  auto order = tree_order(answer, subtrees);
  if (!order) return std::nullopt;
  // Each record's and each graft node's place in the order.
  std::vector<std::uint64_t> record_place(count);
  std::vector<std::vector<std::uint64_t>> node_place(subtrees.size());
  for (std::size_t g = 0; g < subtrees.size(); ++g) node_place[g].resize(subtrees[g].nodes.size());
  for (std::size_t at = 0; at < order->size(); ++at) {
    const Placed& item = (*order)[at];
    if (item.graft) node_place[*item.graft][item.node] = at;
    if (!item.graft || item.node == 0) record_place[item.record] = at;
  }
  TreeBuilder builder;
  builder.reserve(order->size());
  // Every record but the first is the child of one record listed before it.
  std::vector<char> placed(count, 0);
  std::unordered_set<std::int64_t> taken;
  std::vector<std::uint64_t> children;
  for (std::size_t at = 0; at < order->size(); ++at) {
    const Placed& item = (*order)[at];
    const std::size_t i = item.record;
    if ((!item.graft || item.node == 0) && i > 0 && !placed[i]) return std::nullopt;
    if (item.graft) {
      Subtree& subtree = subtrees[*item.graft];
      cdp::AXNode& ax = subtree.nodes[item.node];
      if (ax.backendDOMNodeId && !taken.insert(*ax.backendDOMNodeId).second) return std::nullopt;
      if (item.node == 0 && ax.backendDOMNodeId) record_ids.emplace(i, *ax.backendDOMNodeId);
      ax.nodeId = std::to_string(at);
      std::vector<std::string> child_ids;
      for (const std::size_t k : subtree.children[item.node])
        child_ids.push_back(std::to_string(node_place[*item.graft][k]));
      ax.childIds = std::move(child_ids);
      builder.add(std::move(ax));
      continue;
    }
    WalkRecord& record = answer.records[i];
    if (record.role >= answer.roles.size() ||
        record.level > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    TreeBuilder::ComputedNode node;
    node.id = at;
    children.clear();
    for (const auto child : std::span(answer.children).subspan(record.first_child, record.child_count)) {
      if (child <= i || child >= count || std::exchange(placed[child], 1)) return std::nullopt;
      children.push_back(record_place[child]);
    }
    node.children = children;
    auto packed = record.states;
    for (auto* state : {&node.expanded, &node.selected, &node.disabled, &node.required}) {
      *state = static_cast<std::uint8_t>(packed % 3);
      packed /= 3;
    }
    if (packed) return std::nullopt;
    node.role = answer.roles[record.role];
    node.level = static_cast<std::int64_t>(record.level);
    std::optional<std::int64_t> id;
    if (answer.ids[i] > 0) id = answer.ids[i];
    if (auto found = marked.find(i); found != marked.end()) {
      if (id) return std::nullopt;
      id = found->second;
    }
    // A node that can get a reference needs its element.
    if (id) {
      if (!taken.insert(*id).second) return std::nullopt;
      node.backend_node_id = *id;
      record_ids.emplace(i, *id);
    } else if (i > 0 && is_role_referenced(node.role, record.name)) {
      return std::nullopt;
    }
    node.name = std::move(record.name);
    node.value = std::move(record.value);
    node.checked = std::move(record.checked);
    builder.add(std::move(node));
  }
  return builder;
}

// The walk's call: the walk, the may_author_set.js and the rules
// (page_tree_rules.js) it is called with, as the world keeps them between
// walks of a document, called with the
// arguments the call is given (the backend node ids of the elements that
// listen to a mouse button seventh, those of the ones resolved in the world
// eighth, and those elements after them). The defining call carries their
// text and defines them where the world keeps none; the other one only
// calls what the world keeps, and answers false where it keeps none. The name holds the text's hash, so another build's
// walk is not taken.
const std::string& walk_call(bool defining) {
  static const std::array<std::string, 2> calls = [] {
    const std::string name = fmt::format(
        "globalThis.__cvPageTree{:x}",
        std::hash<std::string>{}(std::string(page_js::page_tree) + std::string(page_js::may_author_set) +
                                 std::string(page_js::page_tree_rules)));
    auto call = [](const std::string& kept) {
      return fmt::format(
          "function (marker, token, cursorMarker, cursorToken, full, held, listeningIds, resolvedIds) {{\n"
          "  var kept = {};\n"
          "  return kept ? kept[0](marker, token, cursorMarker, cursorToken, full, held, kept[1], kept[2],\n"
          "                        Array.prototype.slice.call(arguments, 8), resolvedIds, listeningIds) : false;\n}}",
          kept);
    };
    return std::array{call(name), call(fmt::format("{0} || ({0} = [{1}, {2}, {3}])", name, page_js::page_tree,
                                                   page_js::may_author_set, page_js::page_tree_rules))};
  }();
  return calls[defining ? 1 : 0];
}

// The backend node id of each cursor scan mark the walk met, by the mark's
// index; nothing when a pair is not one the page gives or names a record
// without an id.
std::optional<std::vector<std::pair<std::size_t, std::int64_t>>> cursor_nodes(
    const WalkAnswer& answer, const std::unordered_map<std::size_t, std::int64_t>& record_ids) {
  std::vector<std::pair<std::size_t, std::int64_t>> nodes;
  for (const auto& [record, mark] : answer.cursor) {
    auto id = record_ids.find(record);
    if (id == record_ids.end()) return std::nullopt;
    nodes.emplace_back(mark, id->second);
  }
  return nodes;
}

// The tree and the cursor marks' nodes of an answer whose records have ids
// (known to the page, or found by their marks in `marked`), its grafts'
// subtrees spliced in; the records' texts are taken over.
void build(PageTree& tree, WalkAnswer& answer, std::vector<Subtree>& subtrees,
           const std::unordered_map<std::size_t, std::int64_t>& marked) {
  std::unordered_map<std::size_t, std::int64_t> record_ids;
  auto built = page_tree_records(answer, subtrees, marked, record_ids);
  if (!built) return;
  auto cursor = cursor_nodes(answer, record_ids);
  if (!cursor) return;
  tree.built = std::move(built);
  tree.cursor = std::move(*cursor);
  if (!subtrees.empty()) ++page_tree_grafted_captures();
}

// The expression that removes the walk's marks (`token`) from the document.
std::string page_tree_clean_expression(const std::string& token) {
  return fmt::format("({})({},{})", page_js::cursor_cleanup, util::js_literal(kPageTreeMarker),
                     util::js_literal(token));
}

// The number of nodes the browser's document search counts (the results
// are dropped unwaited), or null.
awaitable<Json> search_count(std::shared_ptr<cdp::CdpClient> client, std::string session) {
  auto searching = client->send_command("DOM.performSearch",
                                        Json{{"query", ""}, {"includeUserAgentShadowDOM", false}}, session);
  auto searched = co_await std::move(searching);
  if (!searched) co_return Json();
  if (const std::string* id = json::text_member(*searched, "searchId")) {
    auto discarding = client->send_command_no_wait("DOM.discardSearchResults", Json{{"searchId", *id}}, session);
    co_await std::move(discarding);
  }
  const Json* found = json::member(*searched, "resultCount");
  co_return found && found->is_number_unsigned() ? *found : Json();
}

// What captures keep of a document between them, by a key of one of its
// contexts (context_key); the entries of documents long gone are dropped
// together.
template <class Value>
class Kept {
 public:
  std::optional<Value> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }

  void keep(std::string key, Value value) {
    static constexpr std::size_t kKept = 256;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kKept && !entries_.contains(key)) entries_.clear();
    entries_.insert_or_assign(std::move(key), std::move(value));
  }

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

  // The value, moved out: none is kept until it is kept again.
  std::optional<Value> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.extract(key);
    if (!found) return std::nullopt;
    return std::move(found.mapped());
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Value> entries_;
};

// The context's unique id, which no other document shares, else its session
// and id.
std::string context_key(const std::string& session, const documents::DocumentContext& context) {
  return context.unique_id ? *context.unique_id : fmt::format("{}/{}", session, context.id);
}

// By the walk's world: the captures of a kind (full, interactive) left that
// skip the walk the document declined.
Kept<unsigned>& declined_walks(bool full) {
  static Kept<unsigned> walks[2];
  return walks[full ? 1 : 0];
}

// By the default context of the walk's document, and by the walk's world:
// the object of its document the listener lookups ask. It is in no group:
// the lookup of an object in one wraps each listener's handler into that
// group as well, a new object per listener on every capture.
Kept<std::string>& kept_documents() {
  static Kept<std::string> documents;
  return documents;
}

// By the walk's world: the objects of the listening elements resolved
// there, by backend node id, kept in the group kKeptListeningGroup; none
// for those it knows by id.
Kept<std::map<std::int64_t, std::string>>& kept_listening() {
  static Kept<std::map<std::int64_t, std::string>> objects;
  return objects;
}

// By the walk's world: the page's count of style recalculations and layouts
// before the walk that began the styles the world keeps. They hold for as
// long as the count stays there.
Kept<std::uint64_t>& kept_styles() {
  static Kept<std::uint64_t> styles;
  return styles;
}

// The objects groups of the elements a walk is handed, and of those kept
// for the next walk in a world.
constexpr const char* kListeningGroup = "corvane page tree listeners";
constexpr const char* kKeptListeningGroup = "corvane page tree kept listeners";

awaitable<Result<Json>> document_listeners(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                                           const std::string& document) {
  auto listing = client->send_command("DOMDebugger.getEventListeners", Json{{"objectId", document}, {"depth", -1}},
                                      session);
  co_return co_await std::move(listing);
}

// The page's count of style recalculations and layouts (a layout may
// recalculate the styles that depend on a container's size), or nothing;
// the counts start with the Performance domain, which is enabled where it
// gives none. The browser answers the ask at once, out of turn with the
// commands before it: a count is known to be later than a walk only when
// asked after the walk's answer.
awaitable<std::optional<std::uint64_t>> recalculations(std::shared_ptr<cdp::CdpClient> client, std::string session) {
  auto asking = client->send_command("Performance.getMetrics", std::nullopt, session);
  auto asked = co_await std::move(asking);
  const Json* metrics = asked ? json::member(*asked, "metrics") : nullptr;
  std::uint64_t sum = 0;
  int found = 0;
  if (metrics && metrics->is_array()) {
    for (const Json& metric : *metrics) {
      const std::string* name = json::text_member(metric, "name");
      const Json* value = json::member(metric, "value");
      if (name && (*name == "RecalcStyleCount" || *name == "LayoutCount") && value && value->is_number() &&
          value->get<double>() >= 0) {
        sum += static_cast<std::uint64_t>(value->get<double>());
        ++found;
      }
    }
  }
  if (found == 2) co_return sum;
  if (asked) {
    auto enabling = client->send_command_no_wait("Performance.enable", std::nullopt, session);
    co_await std::move(enabling);
  }
  co_return std::nullopt;
}

// The object of the document as the context `context` sees it (the page's
// default context where none): the one kept for the context (`key`), else
// one evaluated (kept where the key is known); nothing where that fails.
awaitable<std::optional<std::string>> document_object(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                      std::optional<std::int64_t> context,
                                                      std::optional<std::string> key) {
  if (auto kept = key ? kept_documents().find(*key) : std::nullopt) co_return kept;
  Json params{{"expression", "document"}};
  if (context) params["contextId"] = *context;
  auto finding = client->send_command("Runtime.evaluate", std::move(params), std::move(session));
  auto found = co_await std::move(finding);
  const Json* result = found ? json::member(*found, "result") : nullptr;
  const std::string* document = result ? json::text_member(*result, "objectId") : nullptr;
  if (!document) co_return std::nullopt;
  if (key) kept_documents().keep(*key, *document);
  co_return *document;
}

// The listeners of the document as the context `context` sees them (those
// its world added; the page's default context where none), asked of the
// document's object kept for the context (`key`, one round trip), else of
// one evaluated first (kept where the key is known, else let go); nothing
// where an answer fails.
awaitable<std::optional<Json>> kept_document_listeners(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                       std::optional<std::int64_t> context,
                                                       std::optional<std::string> key) {
  Result<Json> listed = fail(std::string());
  if (auto kept = key ? kept_documents().find(*key) : std::nullopt) {
    auto listing = document_listeners(client, session, *kept);
    listed = co_await std::move(listing);
    if (!listed) kept_documents().forget(*key);
  }
  if (!listed) {
    auto finding = document_object(client, session, context, key);
    auto document = co_await std::move(finding);
    if (!document) co_return std::nullopt;
    auto listing = document_listeners(client, session, *document);
    listed = co_await std::move(listing);
    if (!key) {
      auto releasing = client->send_command_no_wait("Runtime.releaseObject", Json{{"objectId", *document}}, session);
      co_await std::move(releasing);
    }
  }
  if (!listed || !listed->is_object()) co_return std::nullopt;
  auto listeners = listed->find("listeners");
  if (listeners == listed->end() || !listeners->is_array()) co_return std::nullopt;
  co_return std::move(*listeners);
}

// The elements of the page's main document that its scripts made listen to
// a mouse button (click, mousedown, mouseup): the browser's tree keeps each
// as a node, and no script can tell. Their backend node ids, listed in the
// page's own world, where the listeners were added; nothing where an answer
// fails.
using ListeningNodes = std::vector<std::int64_t>;
awaitable<std::optional<ListeningNodes>> listening_nodes(std::shared_ptr<cdp::CdpClient> client,
                                                         std::string session) {
  std::optional<std::string> key;
  if (auto document = client->documents()->document_of_world(session, kPageTreeWorld))
    key = context_key(session, *document);
  auto listing = kept_document_listeners(client, session, std::nullopt, std::move(key));
  auto listeners = co_await std::move(listing);
  if (!listeners) co_return std::nullopt;
  ListeningNodes out;
  std::unordered_set<std::int64_t> seen;
  for (const Json& listener : *listeners) {
    const std::string* type = json::text_member(listener, "type");
    const Json* node = json::member(listener, "backendNodeId");
    if (type && (*type == "click" || *type == "mousedown" || *type == "mouseup") && node &&
        node->is_number_integer() && seen.insert(node->get<std::int64_t>()).second)
      out.push_back(node->get<std::int64_t>());
  }
  co_return out;
}

// Record (or other) index -> backend node id.
using MarkedNodes = std::unordered_map<std::size_t, std::int64_t>;

// The world keeps the ids found for the elements made to listen with
// `token` (the links before a walk, or the new elements the walk marked)
// for the walks of this document. Sent, its answer not waited for: the
// session runs its commands in order, so a walk sent after it finds them.
awaitable<void> learn(std::shared_ptr<cdp::CdpClient> client, std::string session, std::int64_t context,
                      const std::string& token, const MarkedNodes& marked) {
  Json pairs = Json::array();
  for (const auto& [record, id] : marked) pairs.push_back(Json::array({record, id}));
  Json params{{"functionDeclaration", std::string(page_js::page_tree_learn)},
              {"arguments", Json::array({Json{{"value", token}}, Json{{"value", std::move(pairs)}}})},
              {"executionContextId", context}};
  auto sending = client->send_command_no_wait("Runtime.callFunctionOn", std::move(params), std::move(session));
  co_await std::move(sending);
}

// The key of the walk's world `context` while the connection knows it.
std::optional<std::string> world_key(const cdp::CdpClient& client, const std::string& session,
                                     std::int64_t context) {
  if (auto known = client.documents()->world(session, kPageTreeWorld); known && known->id == context)
    return context_key(session, *known);
  return std::nullopt;
}

// The listeners of the document of the walk's world `context`, as that
// world sees them (those it added); nothing where an answer fails.
awaitable<std::optional<Json>> world_listeners(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                               std::int64_t context) {
  auto key = world_key(*client, session, context);
  auto listing = kept_document_listeners(client, std::move(session), context, std::move(key));
  co_return co_await std::move(listing);
}

// The elements a world made listen to types of `token` ":" an index, their
// nodes by index; nothing where an index is named twice.
std::optional<MarkedNodes> listened_nodes(const Json& listeners, const std::string& token) {
  const std::string prefix = token + ":";
  MarkedNodes found;
  for (const Json& listener : listeners) {
    const std::string* type = json::text_member(listener, "type");
    const Json* node = json::member(listener, "backendNodeId");
    if (!type || !type->starts_with(prefix) || !node || !node->is_number_integer()) continue;
    std::size_t index = 0;
    const char* end = type->data() + type->size();
    auto [at, error] = std::from_chars(type->data() + prefix.size(), end, index);
    if (error != std::errc() || at != end || !found.emplace(index, node->get<std::int64_t>()).second)
      return std::nullopt;
  }
  return found;
}

// The object of the document of the walk's world `context` kept for the
// world's listings, where the connection knows the world.
awaitable<void> keep_world_document(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                    std::int64_t context) {
  auto key = world_key(*client, session, context);
  if (!key) co_return;
  auto finding = document_object(client, std::move(session), context, std::move(key));
  co_await std::move(finding);
}

// Before the walk `token` in the world `context`: the links whose ids the
// world does not know are made to listen there (page_tree_links.js, with a
// token of their own: the walk's new elements listen to types of its), one
// listing of the world's document names them, and the world keeps their
// ids. Those ids; none where none was found. The object of the world's
// document that the listings ask is found beside the call where none is
// kept yet, not a round trip after it.
awaitable<std::unordered_set<std::int64_t>> told_links(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                       std::int64_t context, std::string token) {
  using namespace asio::experimental::awaitable_operators;
  const std::string links_token = token + "-";
  auto making = call_function(client, session, std::string(page_js::page_tree_links),
                              std::vector<Json>{Json(links_token)}, context);
  auto keeping = keep_world_document(client, session, context);
  auto made = co_await (std::move(making) && std::move(keeping));
  std::unordered_set<std::int64_t> told;
  if (!made || !made->is_number_unsigned() || *made == Json(0)) co_return told;
  auto listing = world_listeners(client, session, context);
  auto listed = co_await std::move(listing);
  auto found = listed ? listened_nodes(*listed, links_token) : std::nullopt;
  if (!found || found->empty()) co_return told;
  auto learning = learn(client, session, context, links_token, *found);
  co_await std::move(learning);
  for (const auto& [index, id] : *found) told.insert(id);
  co_return told;
}

// The listening elements the world may not know by their ids, as objects
// of the world `context` (`ids` theirs, in the same order); nothing where
// one cannot be resolved. Those that the world was told of by id (`told`,
// links found by their listeners) need no object. Where the world is known
// (`world`, its key), those resolved for an earlier walk there, or told of,
// are taken again and the new ones kept beside them (an object in
// kKeptListeningGroup, else none: a node keeps its id, and the world goes
// with its document), the others released; else they are resolved in
// kListeningGroup.
struct ListeningObjects {
  std::vector<std::int64_t> ids;
  std::vector<std::string> objects;
};
awaitable<std::optional<ListeningObjects>> listening_objects(std::shared_ptr<cdp::CdpClient> client,
                                                             std::string session, std::int64_t context,
                                                             const std::vector<std::int64_t>& nodes,
                                                             const std::unordered_set<std::int64_t>& told,
                                                             std::optional<std::string> world) {
  auto known = world ? kept_listening().take(*world).value_or(std::map<std::int64_t, std::string>())
                     : std::map<std::int64_t, std::string>();
  for (std::int64_t node : told) known.try_emplace(node);
  std::vector<std::int64_t> asked;
  for (std::int64_t node : nodes)
    if (!known.contains(node)) asked.push_back(node);
  auto resolving = runtime::all_at_once<Result<Json>>(asked.size(), [&](std::size_t i) {
    return client->send_command("DOM.resolveNode",
                                Json{{"backendNodeId", asked[i]}, {"executionContextId", context},
                                     {"objectGroup", world ? kKeptListeningGroup : kListeningGroup}},
                                session);
  });
  auto resolved = co_await std::move(resolving);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const Json* object = resolved[i] && *resolved[i] ? json::member(**resolved[i], "object") : nullptr;
    const std::string* id = object ? json::text_member(*object, "objectId") : nullptr;
    if (!id) co_return std::nullopt;
    known.insert_or_assign(asked[i], *id);
  }
  ListeningObjects out;
  std::map<std::int64_t, std::string> kept;
  for (std::int64_t node : nodes) {
    auto found = known.extract(node);
    if (!found.mapped().empty()) {
      out.ids.push_back(node);
      out.objects.push_back(found.mapped());
    }
    if (world) kept.insert(std::move(found));
  }
  if (world) {
    // What no longer listens is let go.
    for (const auto& [node, object] : known) {
      if (object.empty()) continue;
      auto releasing = client->send_command_no_wait("Runtime.releaseObject", Json{{"objectId", object}}, session);
      co_await std::move(releasing);
    }
    kept_listening().keep(*world, std::move(kept));
  }
  co_return out;
}

// What a walk gives: its answer (nothing where it declined; a failure where
// the call failed) and the document search's count, or null.
struct Walked {
  Result<std::optional<WalkAnswer>> answer = fail(std::string());
  Json counted;
};

// The walk in the world `context`, handed the listening elements
// (`listening`, nothing where they could not be read; those among the links
// the world was told of, `told`, by their ids alone), with the document
// search sent right behind its call: the search runs while the answer is
// read. Where the world may keep the walk from an earlier one (`kept`, and
// it was walked in before), the short call goes first, and the defining one
// only where the world keeps none. The page's count of style recalculations
// and layouts taken before the walk (`before`) tells whether the styles the
// world keeps hold (none came since the walk that began them); where the
// walk took them, the count asked after its answer tells whether they held
// to its end, and where they may not have, it is walked again without them.
awaitable<Walked> walk(std::shared_ptr<cdp::CdpClient> client, std::string session, std::int64_t context,
                       const std::string& token, const std::string& cursor_token, bool full,
                       std::optional<ListeningNodes> listening, std::unordered_set<std::int64_t> told,
                       bool kept, std::optional<std::uint64_t> before) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<ListeningObjects> objects;
  std::optional<std::string> world;
  if (auto known = client->documents()->world(session, kPageTreeWorld); known && known->id == context)
    world = context_key(session, *known);
  // A world that has kept no listening elements has not been walked in.
  kept = kept && world && kept_listening().contains(*world);
  if (listening) {
    auto resolving = listening_objects(client, session, context, *listening, told, world);
    objects = co_await std::move(resolving);
  }
  // A failed lookup is a failed walk: the world may have gone with its
  // document.
  Walked out;
  Result<Json> walked = fail(std::string("the document's event listeners could not be read"));
  std::optional<WalkAnswer> answer;
  auto read = [&] {
    answer = walked && walked->is_string() ? read_walk_answer(walked->get_ref<const std::string&>()) : std::nullopt;
  };
  if (objects) {
    auto anchor = before;
    const bool held = world && before && kept_styles().take(*world) == before;
    auto arguments = cdp::by_value({Json(kPageTreeMarker), Json(token), Json(kCursorMarker), Json(cursor_token),
                                    Json(full), Json(held), Json(*listening), Json(objects->ids)});
    for (auto& object : objects->objects) arguments.push_back(cdp::CallArgument{std::nullopt, std::move(object)});
    auto without_styles = [&] { arguments[5] = cdp::CallArgument{Json(false), std::nullopt}; };
    auto walking = call_function(client, session, walk_call(!kept), arguments, context);
    auto counting = search_count(client, session);
    std::tie(walked, out.counted) = co_await (std::move(walking) && std::move(counting));
    if (kept && walked && *walked == Json(false)) {
      without_styles();
      auto defining = call_function(client, session, walk_call(true), std::move(arguments), context);
      walked = co_await std::move(defining);
    }
    read();
    if (answer && answer->held) {
      auto recounting = recalculations(client, session);
      auto after = co_await std::move(recounting);
      if (!after || after != anchor) {
        // A style was recalculated: the kept ones may be out of date.
        without_styles();
        anchor = after;
        auto rewalking = call_function(client, session, walk_call(false), std::move(arguments), context);
        walked = co_await std::move(rewalking);
        read();
      } else {
        ++page_tree_walks_on_kept_styles();
      }
    }
    if (world && anchor) kept_styles().keep(*world, *anchor);
  }
  if (listening && !world && !listening->empty()) {
    auto releasing = client->send_command_no_wait("Runtime.releaseObjectGroup",
                                                  Json{{"objectGroup", kListeningGroup}}, session);
    co_await std::move(releasing);
  }
  // Records come as text; a decline as a value.
  if (!walked) out.answer = fail(std::move(walked.error()));
  else out.answer = std::move(answer);
  co_return out;
}

// The backend node ids of the few elements the walk (`token`) marked
// (`fresh`: their records), in one listing of the listeners of the walk's
// world: each listens there to the type `token` ":" its record, and the
// listing gives its node's id; nothing where a record is missing (its
// element left the document) or named twice.
awaitable<std::optional<MarkedNodes>> fresh_nodes(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                  std::int64_t context, std::string token,
                                                  const std::vector<std::uint64_t>& fresh) {
  if (fresh.empty()) co_return std::nullopt;
  auto listing = world_listeners(client, session, context);
  auto listed = co_await std::move(listing);
  auto found = listed ? listened_nodes(*listed, token) : std::nullopt;
  if (!found) co_return std::nullopt;
  const std::unordered_set<std::uint64_t> asked(fresh.begin(), fresh.end());
  for (const auto& [record, id] : *found)
    if (!asked.contains(record)) co_return std::nullopt;
  if (found->size() != asked.size()) co_return std::nullopt;
  co_return found;
}

// The names of the records the walk asked the browser for, each read from
// its node's own record in the browser's tree (`marked`: the ids of the
// records new to the walk); false where a node is not one of the walk's
// role, or its name is empty where the node stands by its name alone (a
// content role's in the interactive outline, `full` false).
awaitable<bool> take_browser_names(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                   WalkAnswer& answer, const MarkedNodes& marked, bool full) {
  std::vector<std::int64_t> nodes;
  for (const std::uint64_t record : answer.asked) {
    std::int64_t id = record < answer.ids.size() ? answer.ids[record] : 0;
    if (auto found = marked.find(record); found != marked.end()) id = found->second;
    if (record >= answer.records.size() || id <= 0) co_return false;
    nodes.push_back(id);
  }
  auto asking = runtime::all_at_once<Result<Json>>(nodes.size(), [&](std::size_t i) {
    return client->send_command("Accessibility.getPartialAXTree",
                                Json{{"backendNodeId", nodes[i]}, {"fetchRelatives", false}}, session);
  });
  auto answers = co_await std::move(asking);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Json* reply = answers[i] && *answers[i] ? &**answers[i] : nullptr;
    const Json* records = reply ? json::member(*reply, "nodes") : nullptr;
    const Json* node = records && records->is_array() && !records->empty() ? &records->front() : nullptr;
    const Json* id = node ? json::member(*node, "backendDOMNodeId") : nullptr;
    const Json* ignored = node ? json::member(*node, "ignored") : nullptr;
    const Json* role = node ? json::member(*node, "role") : nullptr;
    const Json* name = node ? json::member(*node, "name") : nullptr;
    const std::string* role_text = role ? json::text_member(*role, "value") : nullptr;
    const std::string* name_text = name ? json::text_member(*name, "value") : nullptr;
    WalkRecord& record = answer.records[answer.asked[i]];
    if (!id || *id != Json(nodes[i]) || (ignored && *ignored != Json(false)) || !role_text ||
        record.role >= answer.roles.size() || *role_text != answer.roles[record.role] || !name_text ||
        (name_text->empty() && !full && !is_role_referenced(*role_text, *name_text)))
      co_return false;
    record.name = *name_text;
  }
  co_return true;
}

// The browser's subtree of each graft of the walk's answer (`marked`: the
// ids of the records new to the walk), one query of its element each, all
// at once; nothing where a reply does not begin with that element or holds
// a node whose parent it does not hold before it.
awaitable<std::optional<std::vector<Subtree>>> graft_subtrees(std::shared_ptr<cdp::CdpClient> client,
                                                              std::string session, const WalkAnswer& answer,
                                                              const MarkedNodes& marked) {
  std::vector<std::int64_t> roots;
  for (const auto& graft : answer.grafts) {
    const std::uint64_t record = graft.empty() ? 0 : graft[0];
    std::int64_t id = record < answer.ids.size() ? answer.ids[record] : 0;
    if (auto found = marked.find(record); found != marked.end()) id = found->second;
    if (id <= 0 || graft.size() < 2) co_return std::nullopt;
    roots.push_back(id);
  }
  auto asking = runtime::all_at_once<Result<Json>>(roots.size(), [&](std::size_t i) {
    return client->send_command("Accessibility.queryAXTree", Json{{"backendNodeId", roots[i]}}, session);
  });
  auto answers = co_await std::move(asking);
  std::vector<Subtree> subtrees(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const Json* reply = answers[i] && *answers[i] ? &**answers[i] : nullptr;
    const Json* nodes = reply ? json::member(*reply, "nodes") : nullptr;
    if (!nodes || !nodes->is_array() || nodes->empty()) co_return std::nullopt;
    Subtree& subtree = subtrees[i];
    std::unordered_map<std::string, std::size_t> index;  // node id -> its index
    for (const Json& node : *nodes) {
      auto ax = json::from_json<cdp::AXNode>(node);
      if (!ax) co_return std::nullopt;
      if (ax->role && ax->role->value && *ax->role->value == Json("InlineTextBox")) continue;
      const std::size_t at = subtree.nodes.size();
      if (at == 0) {
        if (ax->backendDOMNodeId != roots[i]) co_return std::nullopt;
        subtree.levels.push_back(answer.grafts[i][1]);
      } else {
        const std::string* parent_id = json::text_member(node, "parentId");
        auto parent = parent_id ? index.find(*parent_id) : index.end();
        if (parent == index.end()) co_return std::nullopt;
        subtree.children[parent->second].push_back(at);
        const bool ignored = subtree.nodes[parent->second].ignored.value_or(false);
        subtree.levels.push_back(subtree.levels[parent->second] + (ignored ? 0 : 1));
      }
      if (!index.emplace(ax->nodeId, at).second) co_return std::nullopt;
      subtree.nodes.push_back(std::move(*ax));
      subtree.children.emplace_back();
    }
  }
  co_return subtrees;
}

// The walk's marks (`token`) removed from the document, the answer not
// waited for: a value where the command was sent.
awaitable<Result<Json>> send_page_tree_clean(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                             const std::string& token) {
  Json params{{"expression", page_tree_clean_expression(token)}, {"returnByValue", true}};
  auto sending = client->send_command_no_wait("Runtime.evaluate", std::move(params), std::move(session));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Json(0u);
}

// The tree of an answer the walk gave in `context` (of the full outline
// where `full`); `counted`: the search's count taken beside the walk.
awaitable<PageTree> finish(std::shared_ptr<cdp::CdpClient> client, std::string session, std::int64_t context,
                           std::string token, bool full, WalkAnswer answer, Json counted) {
  using namespace asio::experimental::awaitable_operators;
  PageTree tree;
  // Every id known, or the few new ones found by their listeners: the
  // snapshot would only look for closed shadow roots, and the search's
  // count shows there are none.
  if (answer.nodes && counted.is_number_unsigned() && counted.get<std::uint64_t>() == *answer.nodes) {
    std::optional<MarkedNodes> found;
    if (answer.fresh) {
      auto finding = fresh_nodes(client, session, context, token, *answer.fresh);
      found = co_await std::move(finding);
    } else {
      found.emplace();
    }
    if (found) {
      auto naming = take_browser_names(client, session, answer, *found, full);
      auto grafting = graft_subtrees(client, session, answer, *found);
      auto [named, subtrees] = co_await (std::move(naming) && std::move(grafting));
      if (named && subtrees) build(tree, answer, *subtrees, *found);
      if (!answer.fresh) {
        tree.cleaned.emplace(Json(0u));
      } else if (tree.built) {
        // Neither waited for: the session runs every later command after them.
        auto cleaning = send_page_tree_clean(client, session, token);
        tree.cleaned = co_await std::move(cleaning);
        auto learning = learn(client, session, context, token, *found);
        co_await std::move(learning);
      } else {
        auto cleaning = clean_page_tree_marks(client, session, token);
        tree.cleaned = co_await std::move(cleaning);
      }
      if (tree.built) ++page_tree_captures_without_snapshot();
      co_return tree;
    }
  }
  // A declined page needs no document snapshot: on a big page that is the
  // dearest read of all.
  auto capturing = client->send_command("DOMSnapshot.captureSnapshot", Json{{"computedStyles", Json::array()}},
                                        session);
  auto cleaning = clean_page_tree_marks(client, session, token);
  auto [document, cleaned] = co_await (std::move(capturing) && std::move(cleaning));
  tree.cleaned = std::move(cleaned);
  if (!document) co_return tree;
  auto marked = marked_nodes(*document, token);
  if (!marked) co_return tree;
  auto naming = take_browser_names(client, session, answer, *marked, full);
  auto grafting = graft_subtrees(client, session, answer, *marked);
  auto [named, subtrees] = co_await (std::move(naming) && std::move(grafting));
  if (!named || !subtrees) co_return tree;
  build(tree, answer, *subtrees, *marked);
  if (!tree.built || marked->empty()) co_return tree;
  auto learning = learn(client, session, context, token, *marked);
  co_await std::move(learning);
  co_return tree;
}

// The walk's world in the frame, then the links told to it (told_links),
// beside the page's listener lookup rather than behind it.
awaitable<std::pair<Result<std::int64_t>, std::unordered_set<std::int64_t>>> world_and_links(
    std::shared_ptr<cdp::CdpClient> client, std::string session, std::string frame_id, std::string token) {
  std::pair<Result<std::int64_t>, std::unordered_set<std::int64_t>> out{
      co_await cdp::isolated_world_context(*client, session, std::move(frame_id), std::string(kPageTreeWorld), false),
      {}};
  if (!out.first) co_return out;
  auto telling = told_links(client, std::move(session), *out.first, std::move(token));
  out.second = co_await std::move(telling);
  co_return out;
}

}  // namespace

bool skips_declined_walk(const cdp::CdpClient& client, const std::string& session, bool full) {
  auto world = client.documents()->world(session, kPageTreeWorld);
  if (!world) return false;
  const std::string key = context_key(session, *world);
  auto left = declined_walks(full).find(key);
  if (!left) return false;
  if (*left > 1) declined_walks(full).keep(key, *left - 1);
  else declined_walks(full).forget(key);
  return true;
}

void note_walk_verdict(const cdp::CdpClient& client, const std::string& session, bool full, bool taken) {
  static constexpr unsigned kSkipped = 7;
  auto world = client.documents()->world(session, kPageTreeWorld);
  if (!world) return;
  std::string key = context_key(session, *world);
  if (taken) declined_walks(full).forget(key);
  else declined_walks(full).keep(std::move(key), kSkipped);
}

bool takes_page_route(const SnapshotOptions& options, const std::optional<std::string>& frame_id) {
  if (export_tree_reading().load(std::memory_order_relaxed)) return false;
  return !options.selector && !frame_id;
}

std::optional<PageTreeWorld> known_page_tree_world(const cdp::CdpClient& client, const std::string& session) {
  auto world = client.documents()->world(session, kPageTreeWorld);
  if (!world) return std::nullopt;
  PageTreeWorld known{world->id, std::nullopt};
  if (auto document = client.documents()->document_of_world(session, kPageTreeWorld)) known.document = document->id;
  return known;
}

awaitable<PageTree> compute_page_tree(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                      std::string frame_id, std::string token, std::string cursor_token, bool full) {
  using namespace asio::experimental::awaitable_operators;
  auto finding = world_and_links(client, session, std::move(frame_id), token);
  auto listening = listening_nodes(client, session);
  auto counting = recalculations(client, session);
  auto [found, listened, counted] = co_await (std::move(finding) && std::move(listening) && std::move(counting));
  auto& [context, told] = found;
  if (!context) co_return PageTree{};
  auto walking = walk(client, session, *context, token, cursor_token, full, std::move(listened), std::move(told),
                      false, counted);
  auto walked = co_await std::move(walking);
  if (!walked.answer || !*walked.answer) co_return PageTree{};
  auto finishing = finish(client, std::move(session), *context, std::move(token), full, std::move(**walked.answer),
                          std::move(walked.counted));
  co_return co_await std::move(finishing);
}

awaitable<std::optional<PageTree>> compute_page_tree_in(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                        std::int64_t context, std::string token,
                                                        std::string cursor_token, bool full) {
  using namespace asio::experimental::awaitable_operators;
  auto listening = listening_nodes(client, session);
  auto counting = recalculations(client, session);
  auto telling = told_links(client, session, context, token);
  auto [listened, counted, told] = co_await (std::move(listening) && std::move(counting) && std::move(telling));
  auto walking = walk(client, session, context, token, cursor_token, full, std::move(listened), std::move(told),
                      true, counted);
  auto walked = co_await std::move(walking);
  if (!walked.answer) co_return std::nullopt;
  if (!*walked.answer) co_return PageTree{};
  auto finishing = finish(client, std::move(session), context, std::move(token), full, std::move(**walked.answer),
                          std::move(walked.counted));
  co_return co_await std::move(finishing);
}

awaitable<Result<Json>> clean_page_tree_marks(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                              std::string token) {
  auto cleaning = evaluate(client, session, page_tree_clean_expression(token));
  co_return co_await std::move(cleaning);
}

std::atomic<bool>& export_tree_reading() {
  static std::atomic<bool> on{false};
  return on;
}

std::atomic<std::size_t>& page_tree_captures() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::atomic<std::size_t>& page_tree_captures_without_snapshot() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::atomic<std::size_t>& page_tree_grafted_captures() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::atomic<std::size_t>& page_tree_walks_on_kept_styles() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace corvane::snapshot
