// The context table fed by protocol events, the frame-tree walks of the
// frame targets and of the frame geometry.

#include <gtest/gtest.h>

#include "adapter/documents/client_documents.hpp"
#include "adapter/documents/geometry.hpp"
#include "cli/src/native/a11y/frame_targets.hpp"

namespace corvane::documents {
namespace {

using Json = json::Json;

// Builds an event from JSON text. Leaving the session out makes an event that belongs to no
// session, as the Target.detachedFromTarget steps need.
cdp::CdpEvent event(std::string method, std::string params, std::optional<std::string> session = std::nullopt) {
  return cdp::CdpEvent{std::move(method), Json::parse(params), std::move(session)};
}

// The id is text that goes into the JSON unquoted, so a test can send numbers an integer cannot
// hold, such as 1.5. An empty unique id leaves the "uniqueId" member out, which the table reports
// as nullopt.
cdp::CdpEvent created(std::string session, std::string frame, std::string id, bool is_default = true,
                      std::string unique = "") {
  // For ("A", "F", "1", true, "u1") this gives
  // {"context":{"id":1,"uniqueId":"u1","auxData":{"frameId":"F","isDefault":true}}}.
  std::string params = R"({"context":{"id":)" + id +
                       (unique.empty() ? "" : R"(,"uniqueId":")" + unique + "\"") + R"(,"auxData":{"frameId":")" +
                       frame + R"(","isDefault":)" + (is_default ? "true" : "false") + "}}}";
  return event("Runtime.executionContextCreated", params, std::move(session));
}

// The steps feed one table in order, so an expectation rests on the events before it; inserting or
// moving a step can change the later ones.
TEST(Contexts, FollowsContextEvents) {
  struct Step {
    cdp::CdpEvent event;
    // Session, frame and the context expected after the step; nullopt means the table must have no
    // entry there.
    std::vector<std::tuple<std::string, std::string, std::optional<DocumentContext>>> expect;
  };
  const DocumentContext one{1, "u1"};
  // Entries are keyed by session and frame: F in session A and F in session B both have id 1 and
  // do not disturb each other. The id 9223372036854775808 is one more than a signed 64-bit integer
  // holds, so the event is ignored and the old entry stays. A frame navigation alone removes
  // nothing; contexts go by destroy, clear or detach events. A detach that names just a target
  // changes nothing, and one that names session B leaves the entry of the empty session in place.
  const std::vector<Step> steps = {
      {created("A", "F", "1", true, "u1"), {{"A", "F", one}}},
      {created("A", "F", "2", false), {{"A", "F", one}}},  // isolated world: ignored
      {created("A", "F", "1.5"), {{"A", "F", one}}},       // not an integer
      {created("A", "F", "9223372036854775808"), {{"A", "F", one}}},
      {event("Runtime.executionContextCreated", R"({"context":{"id":4,"auxData":{"isDefault":true}}})", "A"),
       {{"A", "F", one}}},
      {created("A", "G", "3"), {{"A", "G", DocumentContext{3, std::nullopt}}}},
      {created("B", "F", "1", true, "b1"), {{"B", "F", DocumentContext{1, "b1"}}, {"A", "F", one}}},
      {created("A", "F", "5", true, "u5"), {{"A", "F", DocumentContext{5, "u5"}}}},  // later replaces
      {created("", "F", "6"), {{"", "F", DocumentContext{6, std::nullopt}}}},
      {event("Runtime.executionContextDestroyed", R"({"executionContextId":5})", "B"),
       {{"A", "F", DocumentContext{5, "u5"}}}},  // another session's id
      {event("Runtime.executionContextDestroyed", R"({"executionContextId":5})", "A"), {{"A", "F", std::nullopt}}},
      {event("Page.frameNavigated", R"({"frame":{"id":"G"}})", "A"), {{"A", "G", DocumentContext{3, std::nullopt}}}},
      {event("Runtime.executionContextsCleared", "{}", "A"), {{"A", "G", std::nullopt}, {"B", "F", DocumentContext{1, "b1"}}}},
      {event("Target.detachedFromTarget", R"({"targetId":"x"})"), {{"B", "F", DocumentContext{1, "b1"}}}},
      {event("Target.detachedFromTarget", R"({"sessionId":"B"})"), {{"B", "F", std::nullopt}, {"", "F", DocumentContext{6, std::nullopt}}}},
  };
  ClientDocuments documents;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Applied before the checks, so the expectations of a step describe the table after its event.
    documents.apply(steps[i].event);
    for (const auto& [session, frame, context] : steps[i].expect)
      EXPECT_EQ(documents.context(session, frame), context) << "step " << i << " " << session << "/" << frame;
  }
}

// Like created(), but for a named world that is not the default. The type can be overridden to
// show that a name alone does not make a context an isolated world.
cdp::CdpEvent world(std::string session, std::string frame, std::string id, std::string name,
                    std::string type = "isolated") {
  return event("Runtime.executionContextCreated",
               R"({"context":{"id":)" + id + R"(,"name":")" + name + R"(","auxData":{"frameId":")" + frame +
                   R"(","isDefault":false,"type":")" + type + "\"}}}",
               std::move(session));
}

// A world is looked up by session and name, without a frame, so the answer must be unambiguous.
// Once F and G both have "W", the lookup gives nothing; destroying G's context 11 brings F's
// context 7 back, so F's entry must be kept during the clash.
TEST(Contexts, FollowsNamedIsolatedWorlds) {
  struct Step {
    cdp::CdpEvent event;
    std::optional<std::int64_t> world;     // of "W" in session A
    // Found through the frame that owns the world: F's default context 1, not G's context 2. It is
    // nullopt while F has no default context or the world itself is ambiguous.
    std::optional<std::int64_t> document;  // the default context of its frame
  };
  const std::vector<Step> steps = {
      {world("A", "F", "7", "W"), 7, std::nullopt},
      {world("A", "F", "8", ""), 7, std::nullopt},              // unnamed: ignored
      {world("A", "F", "9", "W", "default"), 7, std::nullopt},  // not an isolated world
      {world("B", "F", "10", "W"), 7, std::nullopt},            // another session's
      {created("A", "F", "1"), 7, 1},                           // the default world is apart
      {created("A", "G", "2"), 7, 1},                           // another frame's
      {world("A", "G", "11", "W"), std::nullopt, std::nullopt}, // two frames have one: neither
      {event("Runtime.executionContextDestroyed", R"({"executionContextId":11})", "A"), 7, 1},
      {world("A", "F", "12", "W"), 12, 1},                      // later replaces
      {event("Runtime.executionContextDestroyed", R"({"executionContextId":1})", "A"), 12, std::nullopt},
      {event("Runtime.executionContextsCleared", "{}", "A"), std::nullopt, std::nullopt},
  };
  ClientDocuments documents;
  // Reduces a found context to its id so that the rows can hold plain numbers; a missing context
  // stays nullopt.
  auto id = [](const std::optional<DocumentContext>& found) {
    return found ? std::optional<std::int64_t>(found->id) : std::nullopt;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    documents.apply(steps[i].event);
    EXPECT_EQ(id(documents.world("A", "W")), steps[i].world) << "step " << i;
    EXPECT_EQ(id(documents.document_of_world("A", "W")), steps[i].document) << "step " << i;
  }
  // Clearing session A must leave the world of session B, added in the fourth step, untouched.
  EXPECT_EQ(documents.world("B", "W"), (DocumentContext{10, std::nullopt}));
  EXPECT_EQ(documents.world("A", ""), std::nullopt);
  EXPECT_EQ(documents.context("A", "F"), std::nullopt) << "cleared with the session's worlds";
  EXPECT_EQ(documents.context("B", "F"), std::nullopt) << "a world is no default context";
}

TEST(ClientDocuments, FrameAndStrictFlag) {
  ClientDocuments documents;
  // A new table has no frame selected and the strict flag off.
  EXPECT_EQ(documents.frame(), std::nullopt);
  EXPECT_FALSE(documents.strict_refs());
  documents.set_frame("F1");
  documents.set_strict_refs(true);
  EXPECT_EQ(documents.frame(), "F1");
  EXPECT_TRUE(documents.strict_refs());
}

TEST(ClientDocuments, ContextEvaluateParamsWritesContextIdOnlyWhenPresent) {
  // The initializer goes by position: expression, return by value, await promise, context id. The
  // dump lists its keys in another order, so swapping the two flags here would show up below.
  ContextEvaluateParams params{"1+1", true, false, std::nullopt};
  // Comparing the whole text also rules out a "contextId":null member.
  EXPECT_EQ(json::dump(json::to_json(params)), R"({"awaitPromise":false,"expression":"1+1","returnByValue":true})");
  params.contextId = -4;
  // A negative id passes through unchanged, so neither zero nor the sign stands for "absent".
  EXPECT_EQ(json::to_json(params)["contextId"], -4);
}

// Builds one node of a Page.getFrameTree result. Without a parent or children the matching member
// is missing rather than null or empty, which is what the walks have to cope with.
Json node(std::string id, std::optional<std::string> parent, std::vector<Json> children = {}) {
  Json frame{{"id", std::move(id)}};
  if (parent) frame["parentId"] = *parent;
  Json out{{"frame", std::move(frame)}};
  if (!children.empty()) out["childFrames"] = std::move(children);
  return out;
}

// The trees share one table, so a later walk meets frames that an earlier one entered. O appears
// in the page's tree with parent T and as the root of its own tree without a parent; the second
// visit must not wipe the link, or N and X could no longer reach T.
TEST(FrameTargets, OutOfProcessFramesTakeTheirOwnSession) {
  using a11y::FrameTable;
  using a11y::FrameTarget;
  // Page P: top T, same-process S, out-of-process O; O holds N (same process
  // as O) and X (an out-of-process frame of its own).
  const Json page = node("T", std::nullopt, {node("S", "T"), node("O", "T")});
  const Json oop = node("O", std::nullopt, {node("N", "O"), node("X", "O")});
  const Json other_tab = node("Z", std::nullopt, {node("Y", "Z")});
  // Maps a frame id to its own session. A frame listed here takes that session wherever it is
  // found: X is seen in O's tree but gets "SX", while N is not listed and inherits "SO".
  const a11y::IframeSessions sessions = {{"O", "SO"}, {"X", "SX"}, {"Z", "SZ"}};
  FrameTable table;
  a11y::collect_frame_targets(page, "P", sessions, table);
  a11y::collect_frame_targets(oop, "SO", sessions, table);
  a11y::collect_frame_targets(other_tab, "SZ", sessions, table);
  // A root without a "frame" member: W still gets its parent T from its own parentId.
  a11y::collect_frame_targets(Json{{"childFrames", Json::array({node("W", "T")})}}, "P", sessions, table);
  a11y::collect_frame_targets(Json{{"frame", {{"url", "no id"}}}, {"childFrames", Json::array({node("V", "T")})}},
                              "P", sessions, table);

  EXPECT_EQ(table.at("T"), (FrameTarget{"T", "P", std::nullopt}));
  EXPECT_EQ(table.at("S"), (FrameTarget{"S", "P", "T"}));
  EXPECT_EQ(table.at("O"), (FrameTarget{"O", "SO", "T"})) << "keeps the parent link of the page's tree";
  EXPECT_EQ(table.at("N"), (FrameTarget{"N", "SO", "O"}));
  EXPECT_EQ(table.at("X"), (FrameTarget{"X", "SX", "O"}));
  EXPECT_EQ(table.at("W"), (FrameTarget{"W", "P", "T"})) << "a node without frame passes its session on";
  EXPECT_FALSE(table.contains("V")) << "children of a frame without id are not visited";

  struct Case {
    std::string frame;
    bool reaches;
  };
  // Reaching means following parent links: X goes to O and then to T. Y leads to Z, which has no
  // parent and is not T, so it belongs to another tab. An id that is not in the table does not
  // reach either.
  for (const auto& [frame, reaches] : std::vector<Case>{{"T", true}, {"S", true}, {"N", true}, {"X", true},
                                                        {"Y", false}, {"Z", false}, {"nope", false}})
    EXPECT_EQ(a11y::frame_reaches_top(frame, "T", table), reaches) << frame;
  // A and B name each other as parent. The walk has to end with false instead of looping forever.
  FrameTable cycle = {{"A", {"A", "P", "B"}}, {"B", {"B", "P", "A"}}};
  EXPECT_FALSE(a11y::frame_reaches_top("A", "T", cycle));
  // The top frame reaches itself even with an empty table, so the comparison cannot depend on its
  // having an entry.
  EXPECT_TRUE(a11y::frame_reaches_top("T", "T", FrameTable{}));
  EXPECT_FALSE(a11y::frame_reaches_top("S", "T", FrameTable{}));
}

TEST(FrameGeometry, ParentMapAndNumbers) {
  geometry::ParentMap parents;
  // T has neither a parentId nor a given parent and so gets no entry.
  geometry::collect(node("T", std::nullopt, {node("A", "T", {node("B", "A")})}), std::nullopt, parents);
  // A's own parentId replaces the "T" from the first walk. C has no parentId and takes the node
  // that encloses it, A.
  geometry::collect(node("A", "T-listed", {node("C", std::nullopt)}), std::nullopt, parents);
  // A root without a parentId falls back to the parent passed in, which joins a separate tree to
  // the page's.
  geometry::collect(node("R", std::nullopt), std::string("A"), parents);
  EXPECT_EQ(parents, (geometry::ParentMap{{"A", "T-listed"}, {"B", "A"}, {"C", "A"}, {"R", "A"}}));

  // Integers and fractions are both read as doubles. The string "4" is not converted, and null is
  // treated like a missing key, with the same error text.
  const Json value{{"w", 3}, {"f", 2.5}, {"s", "4"}, {"n", nullptr}};
  EXPECT_EQ(geometry::number(value, "w"), 3.0);
  EXPECT_EQ(geometry::number(value, "f"), 2.5);
  for (const char* key : {"s", "n", "missing"}) {
    auto read = geometry::number(value, key);
    // Has to stop the test, because reading error() makes sense only on a failed result.
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error(), std::string("Frame geometry missing ") + key);
  }
}

}  // namespace
}  // namespace corvane::documents
