/*
 * Sorts accessibility roles into fixed groups by exact, case-sensitive comparison and derives from
 * them which nodes are referenced by role and name alone.
 */
#include "cli/src/native/snapshot/roles.hpp"

#include <algorithm>
#include <array>

namespace corvane::snapshot {
namespace {

// The sizes are written out by hand. A size larger than its list would leave empty entries at the
// end, and those would match an empty role.
constexpr std::array<std::string_view, 3> kLinks = {"link", "doc-noteref", "doc-backlink"};
// The link roles are missing here because is_interactive_role asks is_link_role first.
constexpr std::array<std::string_view, 17> kInteractive = {
    "button", "textbox", "checkbox", "radio", "combobox", "listbox", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "searchbox", "slider", "spinbutton", "switch", "tab", "treeitem", "Iframe"};
constexpr std::array<std::string_view, 10> kContent = {"heading", "cell",    "gridcell", "columnheader", "rowheader",
                                                       "listitem", "article", "region",   "main",         "navigation"};

}  // namespace

bool is_link_role(std::string_view role) { return std::find(kLinks.begin(), kLinks.end(), role) != kLinks.end(); }

bool is_interactive_role(std::string_view role) {
  return is_link_role(role) || std::find(kInteractive.begin(), kInteractive.end(), role) != kInteractive.end();
}

bool is_content_role(std::string_view role) {
  return std::find(kContent.begin(), kContent.end(), role) != kContent.end();
}

// An unnamed button qualifies and so does a heading named "Intro", but an unnamed heading does
// not.
bool is_role_referenced(std::string_view role, std::string_view name) {
  return is_interactive_role(role) || (is_content_role(role) && !name.empty());
}

}  // namespace corvane::snapshot
