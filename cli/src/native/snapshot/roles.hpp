#pragma once
// The role groups whose nodes a snapshot gives references to by role alone.

#include <string_view>

namespace corvane::snapshot {

// Links, footnote references and back links among them.
bool is_link_role(std::string_view role);
// Controls, links included: referenced always ("Iframe" is the accessibility role of an
// embedded frame).
bool is_interactive_role(std::string_view role);
// Landmarks and content: referenced when named.
bool is_content_role(std::string_view role);
// Whether a node of this role and name is referenced by its role group, and
// so can be told apart by role and name alone.
bool is_role_referenced(std::string_view role, std::string_view name);

}  // namespace corvane::snapshot
