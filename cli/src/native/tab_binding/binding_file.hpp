#pragma once
// The tab binding file: the tab a session was bound to, kept in the socket
// directory as "<session>.target" so a later engine finds the tab again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::tab_binding {

struct TabBinding {
  std::string targetId;
  std::string url;  // sanitized
  bool pinned = false;

  bool operator==(const TabBinding&) const = default;
};

// The binding file of a session; fails for a session name that cannot be part
// of a file name.
Result<std::filesystem::path> binding_path_for_namespace(std::string_view session,
                                                         std::optional<std::string_view> ns);
// Nothing when the file does not exist; "cannot read tab binding file {}: {}"
// or "corrupt tab binding file {}: {}".
Result<std::optional<TabBinding>> load_for_namespace(std::string_view session, std::optional<std::string_view> ns);
// Written to a temporary file (0600), synced and renamed over the binding.
Result<void> save_for_namespace(std::string_view session, std::optional<std::string_view> ns,
                                const TabBinding& binding);
// Deletes the file; failures are ignored.
void clear_for_namespace(std::string_view session, std::optional<std::string_view> ns);

// The compact text of the file, members in order targetId, url, pinned.
std::string binding_text(const TabBinding& binding);
Result<TabBinding> parse_binding(std::string_view text);

}  // namespace corvane::tab_binding
