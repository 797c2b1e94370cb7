#pragma once
// What the cursor-interactive scan found for one page element that the
// accessibility tree shows without an interactive role.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::snapshot {

enum class HiddenInputType { radio, checkbox };

struct CursorElementInfo {
  std::string kind;                // "clickable", "editable" or "focusable"
  std::vector<std::string> hints;  // "cursor:pointer", "onclick", "tabindex", "contenteditable"
  std::string text;                // trimmed text content
  std::optional<HiddenInputType> hidden_input_type;
  std::optional<std::string> hidden_input_checked;  // "true", "false" or "mixed"

  friend bool operator==(const CursorElementInfo&, const CursorElementInfo&) = default;
};

// Backend DOM node id to what the scan found for that element.
using CursorElements = std::unordered_map<std::int64_t, CursorElementInfo>;

}  // namespace corvane::snapshot
