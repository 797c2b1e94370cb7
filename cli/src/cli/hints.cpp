#include "cli/src/cli/hints.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace corvane::cli {

using Json = nlohmann::json;

namespace {

// The browser's words for an address it cannot read as one, and for one it
// read with the wrong scheme ("localhost:3000" has "localhost").
constexpr std::string_view kInvalidUrl = "Cannot navigate to invalid URL";
constexpr std::string_view kNavigationFailed = "Navigation failed: ";
constexpr std::string_view kUnknownRef = "Unknown ref: ";

// Messages that leave the way on unsaid, each with the hint that says it.
struct Slip {
  std::string_view action;  // the command's action
  std::string_view text;    // a part of the message
  std::string_view hint;
};
constexpr Slip kSlips[] = {
    {"request_detail", "Request not found",
     "request ids come from `corvane network requests` (the first one of the session starts the recording)"},
    {"responsebody", "Timeout waiting for response matching",
     "`network body` waits for a new response to that address; for one that came before it, find its id with "
     "`corvane network requests` and read it with `corvane network request <id>`"},
    {"frame", "Frame not found", "`corvane frame list` lists the frames with their names and addresses"},
    {"clipboard", "NotAllowedError",
     "grant the page the clipboard first: corvane set permissions clipboardReadWrite clipboardSanitizedWrite"},
};

// The command keys that hold an address to navigate to.
constexpr std::array<std::string_view, 3> kAddressKeys = {"url", "url1", "url2"};

// Addresses of their own kind, written without "//".
constexpr std::array<std::string_view, 5> kBareSchemes = {"about:", "data:", "javascript:", "blob:", "file:"};

bool has_scheme(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return true;
  return std::ranges::any_of(kBareSchemes, [&](std::string_view scheme) { return address.starts_with(scheme); });
}

bool local(std::string_view address) {
  return address.starts_with("localhost") || address.starts_with("127.") || address.starts_with("[::1]");
}

// A local address is most likely a development server without TLS.
std::string with_scheme(std::string_view address) {
  return fmt::format("{}://{}", local(address) ? "http" : "https", address);
}

// `read` fetches a page itself and takes an address without its scheme for
// an https one: of a local address, whatever then failed.
bool read_without_scheme(const Json& command) {
  if (command.value("action", "") != "read") return false;
  const auto address = command.find("url");
  return address != command.end() && address->is_string() && !has_scheme(address->get<std::string>()) &&
         local(address->get<std::string>());
}

// The word as a shell reads it back.
std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:@=%+,";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string scheme_hint(const Json& command, const Typed& typed) {
  std::vector<std::string> words(typed.words.begin(), typed.words.end());
  bool mended = false;
  for (auto key : kAddressKeys) {
    auto address = command.find(key);
    if (address == command.end() || !address->is_string() || has_scheme(address->get<std::string>())) continue;
    for (auto& word : words)
      if (word == address->get<std::string>()) word = with_scheme(word), mended = true;
  }
  if (!mended) return {};
  std::string line = "corvane";
  for (const auto& word : words) line += " " + shell_word(word);
  return fmt::format("Hint: write the address with its scheme: {}\n", line);
}

bool word_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The words of the text that may name an action: a word in backticks, or
// any word joined with an underscore (no English word is).
std::vector<std::string> named_actions(std::string_view text) {
  std::vector<std::string> names;
  auto note = [&](std::string_view name) {
    if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  };
  for (std::size_t at = 0; at < text.size();) {
    if (!word_character(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && word_character(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    const bool backticked = at > 0 && text[at - 1] == '`' && end < text.size() && text[end] == '`';
    if (backticked || word.find('_') != std::string_view::npos) note(word);
    at = end;
  }
  return names;
}

// The program's words for the actions the text names: for the command's own
// action the words the user typed, for another the words of its first row
// (`navigate` is `open`), where they are not the name itself.
std::string action_hints(std::string_view text, const Json& command, const Typed& typed, const CommandTable& table) {
  std::string out;
  for (const auto& name : named_actions(text)) {
    const Row* words = nullptr;
    for (const auto& row : table.rows) {
      if (row.action != name) continue;
      if (row.pattern == typed.pattern && command.value("action", "") == name) {
        words = &row;
        break;
      }
      if (!words) words = &row;
    }
    if (!words || command_words(*words) == name) continue;
    out += fmt::format("Hint: `{}` is `corvane {}` on the command line\n", name, command_words(*words));
  }
  return out;
}

}  // namespace

std::string hints(std::string_view text, const Json& command, const Typed& typed, const CommandTable& table) {
  if (!command.is_object()) return {};
  std::string out;
  if (text.find(kInvalidUrl) != std::string_view::npos || text.starts_with(kNavigationFailed) ||
      read_without_scheme(command))
    out += scheme_hint(command, typed);
  if (text.find(kUnknownRef) != std::string_view::npos)
    out += "Hint: references come from the last snapshot and end when the page changes; take a new one "
           "(corvane snapshot -i) and use its references\n";
  const std::string action = command.value("action", "");
  for (const Slip& slip : kSlips)
    if (action == slip.action && text.find(slip.text) != std::string_view::npos)
      out += fmt::format("Hint: {}\n", slip.hint);
  return out + action_hints(text, command, typed, table);
}

}  // namespace corvane::cli
