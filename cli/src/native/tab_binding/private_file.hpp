#pragma once
// Replacing a small file in one of our private directories: the text goes to
// a temporary created exclusively (0600), is synced and renamed into place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::tab_binding {

struct ReplaceFailure {
  enum class Step { Create, Write, Sync, Rename } step;
  std::string reason;  // the system's text
};

// Writes `text` to `temp` and renames it onto `target`. A leftover `temp`
// (our own, from an earlier process with the same id) is removed first; after
// a failure the temporary is removed and `target` is untouched.
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target, std::string_view text);

// "<name>.tmp.<pid>" beside `target`.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

}  // namespace corvane::tab_binding
