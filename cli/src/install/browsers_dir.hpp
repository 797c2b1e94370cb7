#pragma once
// Where the engine keeps the browsers it installs: ~/.corvane/browsers, one
// "chrome-<version>" directory per build.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::install {

// The user's home directory: $HOME when set and non-empty, else the password
// database; absent when neither knows it.
std::optional<std::filesystem::path> home_dir();

// A text in double quotes with backslash escapes, as diagnostics show paths.
std::string debug_quoted(std::string_view text);

std::filesystem::path get_browsers_dir();
// The executable inside one build directory, when there is one.
std::optional<std::filesystem::path> chrome_binary_in_dir(const std::filesystem::path& build_dir);
// The executable of the greatest-named build that has one.
std::optional<std::filesystem::path> find_installed_chrome();

// Where the executable sits inside a build, in the order tried (platform layer).
std::span<const char* const> chrome_binary_layouts();

}  // namespace corvane::install
