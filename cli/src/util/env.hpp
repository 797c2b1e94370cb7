#pragma once
// Environment variables and the rules by which the engine reads its switches.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::env {

// The value of a variable, or nothing when it is unset.
std::optional<std::string> get(const char* name);
// The value when set and non-empty.
std::optional<std::string> get_non_empty(const char* name);

// Rule 1: true only for exactly "1" or "true".
bool flag_exact(const char* name);
// Rule 2: true only for exactly "1", "true" or "yes".
bool flag_yes(const char* name);
// Rule 3: false for "" or "false"/"no"/"0" in any case, true otherwise; `unset` when unset.
bool flag_not_false(const char* name, bool unset);
// Rule 4: presence alone.
bool present(const char* name);
// Rule 5: true for "1" or "true" in any case; `unset` when unset.
bool flag_true_ci(const char* name, bool unset);
// Rule 6: true when set to anything but "false"/"no"/"0" in any case (empty included).
bool flag_set_not_false(const char* name);

// List values: split on "," (and on newlines when `newlines`), items trimmed,
// empty items dropped.
std::vector<std::string> split_list(std::string_view value, bool newlines = false);

// `CORVANE_DEBUG` is set: diagnostics go to standard error.
bool debug();

}  // namespace corvane::env
