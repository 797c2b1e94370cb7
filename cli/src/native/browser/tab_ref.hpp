#pragma once
// Tab references as users type them: "t3", a label, or a target id.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cli/src/util/result.hpp"

namespace corvane::browser {

struct TabRef {
  struct TabId {
    std::uint32_t number;
    friend bool operator==(const TabId&, const TabId&) = default;
  };
  struct Label {
    std::string text;
    friend bool operator==(const Label&, const Label&) = default;
  };
  struct TargetId {
    std::string text;
    friend bool operator==(const TargetId&, const TargetId&) = default;
  };

  std::variant<TabId, Label, TargetId> value;

  // Trims the text; refuses empty text, t0, numbers beyond 32 bits, bare
  // numbers and invalid labels with advice.
  static Result<TabRef> parse(std::string_view text);

  friend bool operator==(const TabRef&, const TabRef&) = default;
};

// "t" followed by the number.
std::string format_tab_id(std::uint32_t number);
// An ASCII letter, then ASCII letters, digits, "-" and "_".
bool is_valid_label(std::string_view text);
// At least 16 hexadecimal digits and nothing else.
bool looks_like_target_id(std::string_view text);

std::string invalid_label_message(std::string_view label);

}  // namespace corvane::browser
