#include "cli/src/install/browsers_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "cli/src/util/env.hpp"

namespace corvane::install {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (auto home = env::get_non_empty("HOME")) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(char(c));
    }
  }
  return out + "\"";
}

fs::path get_browsers_dir() {
  return home_dir().value_or(fs::path(".")) / ".corvane" / "browsers";
}

std::optional<fs::path> chrome_binary_in_dir(const fs::path& build_dir) {
  for (const char* layout : chrome_binary_layouts()) {
    std::error_code ec;
    auto candidate = build_dir / layout;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_installed_chrome() {
  const bool trace = env::debug();
  const auto home = home_dir();
  const auto dir = get_browsers_dir();
  if (trace)
    fmt::print(stderr, "[chrome-search] home_dir={} browsers_dir={}\n",
               home ? fmt::format("Some({})", debug_quoted(home->string())) : "None", dir.string());
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (trace) fmt::print(stderr, "[chrome-search] browsers_dir does not exist\n");
    return std::nullopt;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) {
    fmt::print(stderr, "Warning: cannot read Chrome cache directory {}: {}\n", dir.string(), ec.message());
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    bool matches = name.starts_with("chrome-");
    if (trace) fmt::print(stderr, "[chrome-search] entry {} matches={}\n", debug_quoted(name), matches);
    if (matches) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const auto& name : names) {
    auto entry = dir / name;
    if (auto binary = chrome_binary_in_dir(entry)) {
      if (trace) fmt::print(stderr, "[chrome-search] candidate {} exists=true\n", binary->string());
      return binary;
    }
    if (trace) fmt::print(stderr, "[chrome-search] no binary found in {}\n", entry.string());
  }
  if (trace) fmt::print(stderr, "[chrome-search] no installed Chrome found\n");
  return std::nullopt;
}

}  // namespace corvane::install
