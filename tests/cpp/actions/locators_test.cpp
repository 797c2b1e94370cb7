// The locators' pure parts: the role search over accessibility nodes, its
// failure messages and text rules, the subaction check, and the entered text
// that dashboard clients do not see.

#include <gtest/gtest.h>

#include "cli/src/native/actions/interaction/entered_text.hpp"
#include "cli/src/native/actions/interaction/find.hpp"
#include "cli/src/native/actions/interaction/role_locator.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {
namespace {

// A null role or name leaves the field unset, which is not the same as an empty text. Without a
// backend id the node has no DOM element to act on. `ignored` is only filled in when true, so
// ordinary nodes leave it unset.
cdp::AXNode node(Json role, Json name, std::optional<std::int64_t> backend = 1, bool ignored = false) {
  cdp::AXNode n;
  if (!role.is_null()) n.role = cdp::AXValue{"role", std::move(role)};
  if (!name.is_null()) n.name = cdp::AXValue{"computedString", std::move(name)};
  n.backendDOMNodeId = backend;
  if (ignored) n.ignored = true;
  return n;
}

using Found = std::pair<std::int64_t, std::string>;

// The search goes through the nodes in order and takes the first match. The backend ids differ, so
// the id returned tells which node was chosen.
TEST(RoleSearchTest, FindsTheFirstUsableNode) {
  const std::vector<cdp::AXNode> tree = {
      node("RootWebArea", "Doc", 1),
      node("button", "Save", 2, true),           // ignored
      node("button", "  Save   changes ", 3),
      node("button", "save", 4),
      node("image", "Logo", 5),
      node("img", "Icon", 6),
      node("checkbox", true, 7),                  // a non-text name reads as its text
      node("button", "Ärger", 8),
  };
  struct Case {
    const char* role;
    std::optional<std::string> name;
    bool exact;
    // Backend id and name, the name as it stands in the tree with its blanks, even though matching
    // works on a normalised copy.
    Found found;
  };
  // Without `exact`, part of a name is enough: "  save  " becomes "save", which occurs in "save
  // changes", so node 3 wins although node 4 matches in full. With `exact`, "Save changes" differs
  // from "save" and node 4 is found. Node 2 would come first in both but is ignored. "image" with
  // "icon" passes Logo and finds node 6, whose role is written img.
  const Case cases[] = {
      {"Button", std::nullopt, false, {3, "  Save   changes "}},
      {"button", "  save  ", false, {3, "  Save   changes "}},  // blanks normalised, case ignored
      {"button", "Save changes", true, {3, "  Save   changes "}},
      {"button", "save", true, {4, "save"}},                    // exact: letter case counts
      {"button", "", false, {3, "  Save   changes "}},          // an empty name matches any
      {"button", "äRGER", false, {8, "Ärger"}},                 // Unicode lower case
      {"rootwebarea", std::nullopt, false, {1, "Doc"}},
      {"document", std::nullopt, false, {1, "Doc"}},
      {"img", std::nullopt, false, {5, "Logo"}},                // "image" reads as img
      {"image", "icon", false, {6, "Icon"}},
      {"checkbox", "true", true, {7, "true"}},
  };
  for (const auto& c : cases) {
    auto found = find_ax_node_by_role(tree, c.role, c.name, c.exact);
    // The error text is only evaluated when the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(found) << c.role << " " << c.name.value_or("-") << ": " << found.error();
    EXPECT_EQ(*found, c.found) << c.role << " " << c.name.value_or("-");
  }
}

TEST(RoleSearchTest, FailureMessages) {
  std::vector<cdp::AXNode> many;
  // Seven nodes with six different names, one more than a message lists. The count says 7
  // elements, the repeated "a" appears once, and the sixth name, "f", turns into "...".
  for (const char* name : {"a", "b", "a", "c", "d", "e", "f"}) many.push_back(node("tab", name));
  struct Case {
    std::vector<cdp::AXNode> tree;
    const char* role;
    std::optional<std::string> name;
    bool exact;
    std::string message;
  };
  // Messages depend on how far the search got: role seen but name not, a match without a DOM
  // element, or nothing usable at all. An ignored node does not count as seen. The getByRole texts
  // repeat the role as the caller wrote it, "Button" included, and mention `exact` only when it
  // was asked for.
  const Case cases[] = {
      {{node("button", "Save"), node("button", "Save"), node("button", "Cancel")}, "button", "Help", false,
       R"(3 elements have role "button", but none match name "Help". Names seen: "Save", "Cancel")"},
      {{node("button", "Save")}, "button", "Help", false,
       R"(1 element has role "button", but none match name "Help". Names seen: "Save")"},
      {{node("button", Json())}, "button", "x", false,
       R"(1 element has role "button", but none match name "x". Names seen: "")"},
      {many, "tab", "z", false,
       R"(7 elements have role "tab", but none match name "z". Names seen: "a", "b", "c", "d", "e", ...)"},
      // A matching node without a DOM element wins over the names seen.
      {{node("button", "Other"), node("button", "Go", std::nullopt)}, "button", "go", false,
       R"(Found role "button" matching name "go" in the accessibility tree, but it has no live DOM element to act on.)"},
      {{node("button", "Go", std::nullopt)}, "button", std::nullopt, false,
       R"(Found role "button" in the accessibility tree, but it has no live DOM element to act on.)"},
      {{node("button", "Save", 2, true)}, "button", std::nullopt, false, "No element found: getByRole('button')"},
      {{node("link", "Home")}, "button", "Save", true,
       "No element found: getByRole('button', { name: 'Save', exact: true })"},
      {{}, "Button", "Save", false, "No element found: getByRole('Button', { name: 'Save' })"},
  };
  for (const auto& c : cases) {
    auto found = find_ax_node_by_role(c.tree, c.role, c.name, c.exact);
    ASSERT_FALSE(found) << c.message;
    EXPECT_EQ(found.error(), c.message);
  }
}

TEST(RoleTextTest, Normalisation) {
  // Runs of white space shrink to one blank and the ends are trimmed, so a text of nothing but
  // white space becomes empty.
  const std::pair<const char*, const char*> spaces[] = {
      {"  a \t b\n", "a b"},
      {"a\u00a0\u2003b", "a b"},  // Unicode white space
      {"\u3000", ""},
      {"a\u200bb", "a\u200bb"},   // a zero-width space is no white space
      {"", ""},
  };
  for (const auto& [text, normal] : spaces) EXPECT_EQ(normalize_ws(text), normal) << text;

  // Two names are mapped to others, and the rest only lose their capitals. "Ärger" keeps its Ä:
  // roles are lowered in ASCII only, whereas the name search above treats "äRGER" and "Ärger" as
  // equal.
  const std::pair<const char*, const char*> roles[] = {
      {"RootWebArea", "document"}, {"IMAGE", "img"}, {"Button", "button"}, {"img", "img"}, {"Ärger", "Ärger"}};
  for (const auto& [role, normal] : roles) EXPECT_EQ(normalize_ax_role(role), normal) << role;

  // The whole word has to match, in any letter case: "nonee" starts with "none" and is still
  // refused.
  for (const char* role : {"none", "NONE", "Presentation"}) EXPECT_TRUE(is_presentational_role(role)) << role;
  for (const char* role : {"directory", "nonee", "", "generic"}) EXPECT_FALSE(is_presentational_role(role)) << role;
}

// The state has no browser, so "Browser not launched" means that the subaction's name was accepted
// and the command went on to the next step.
TEST(SubactionTest, NameIsCheckedBeforeTheBrowser) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  // Names are case-sensitive, so "Click" is unknown and the message lists the accepted ones. The
  // number 3 is not a text and is treated as if no subaction had been given.
  const std::pair<Json, std::string> cases[] = {
      {{{"subaction", "Click"}}, "Unknown action 'Click' for find. Valid actions: click, fill, check, hover, text."},
      {{{"subaction", 3}}, "Browser not launched"},  // not text: a click
      {{{"subaction", "fill"}}, "Browser not launched"},
  };
  for (const auto& [command, message] : cases) {
    auto outcome = runtime::block_on(rt, execute_subaction(*state, command, "#x"));
    ASSERT_FALSE(outcome) << command;
    EXPECT_EQ(outcome.error(), message) << command;
  }
}

// For these locator actions the entered value is replaced in place, while `text`, which here tells
// what to look for, stays readable.
TEST(SubactionTest, FilledValueIsHiddenFromTheDashboard) {
  for (const char* action : {"nth", "getbyrole", "getbytext", "getbylabel", "getbyplaceholder", "getbyalttext",
                             "getbytitle", "getbytestid"}) {
    Json command{{"action", action}, {"subaction", "fill"}, {"value", "s3cret"}, {"text", "Name"}};
    hide_entered_text_in_command(action, command);
    EXPECT_EQ(command, (Json{{"action", action}, {"subaction", "fill"}, {"value", "[redacted]"}, {"text", "Name"}}))
        << action;
  }
  // A "find" command without a subaction enters nothing, so its `value` is left alone.
  Json listing{{"action", "find"}, {"selector", "li"}, {"value", "kept"}};
  hide_entered_text_in_command("find", listing);
  EXPECT_EQ(listing["value"], "kept");
}

}  // namespace
}  // namespace corvane::actions
