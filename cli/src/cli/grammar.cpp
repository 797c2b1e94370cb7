#include "cli/src/cli/grammar.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace corvane::cli {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kInstallAction = "_run_browser_install()";

// A word that reads as an option: a dash and more, except a negative number.
bool looks_like_option(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  return !(word[1] >= '0' && word[1] <= '9') && word[1] != '.';
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate nearest to `word` (the first of equals), by its key.
template <typename Candidates, typename Key>
auto nearest(std::string_view word, const Candidates& candidates, Key key) -> decltype(&*candidates.begin()) {
  decltype(&*candidates.begin()) best = nullptr;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const auto& candidate : candidates) {
    std::size_t distance = edit_distance(word, key(candidate));
    if (distance < best_distance) best = &candidate, best_distance = distance;
  }
  return best;
}

std::string joined(const std::vector<std::string>& words, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < std::min(count, words.size()); ++i) text += (i ? " " : "") + words[i];
  return text;
}

const GlobalOption* global_option(const CommandTable& table, std::string_view word) {
  for (const auto& option : table.globals)
    if (option.flag == word) return &option;
  return nullptr;
}

const Option* row_option(const Row& row, std::string_view word) {
  for (const auto& option : row.options)
    if (option.flag == word) return &option;
  return nullptr;
}

// The row whose command words begin the line (the longest one), global
// options and their values left aside.
const Row* find_row(const CommandTable& table, const std::vector<std::string>& plain) {
  const Row* best = nullptr;
  for (const auto& row : table.rows) {
    if (row.words.size() > plain.size()) continue;
    if (!std::equal(row.words.begin(), row.words.end(), plain.begin())) continue;
    if (!best || row.words.size() > best->words.size()) best = &row;
  }
  return best;
}

UsageError unknown_command(const CommandTable& table, const std::vector<std::string>& plain) {
  // Among the rows that share the first word, when there are any; else all.
  std::vector<const Row*> sharing;
  for (const auto& row : table.rows)
    if (row.words.front() == plain.front()) sharing.push_back(&row);
  if (!sharing.empty()) {
    const Row* const* best = nearest(joined(plain, 2), sharing, [&](const Row* row) { return command_words(*row); });
    std::string given = joined(plain, (*best)->words.size());
    return {fmt::format("unknown command '{}'. Did you mean '{}'?", given, (*best)->pattern)};
  }
  const Row* best = nearest(plain.front(), table.rows, [](const Row& row) { return row.words.front(); });
  return {fmt::format("unknown command '{}'. Did you mean '{}'?", plain.front(), best->pattern)};
}

UsageError unknown_option(const CommandTable& table, const Row& row, std::string_view word) {
  std::vector<std::string_view> flags;
  for (const auto& option : row.options) flags.push_back(option.flag);
  for (const auto& option : table.globals) flags.push_back(option.flag);
  const std::string_view* best = nearest(word, flags, [](std::string_view flag) { return flag; });
  return {fmt::format("'{}' has no option '{}'. Did you mean '{}'?", row.pattern, word, *best)};
}

// The value of one word of the given kind; nothing when it does not read as one.
std::optional<Json> value_of(std::string_view word, Kind kind) {
  switch (kind) {
    case Kind::milliseconds:
    case Kind::whole: {
      std::uint64_t ms = 0;
      auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), ms);
      if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
      return Json(ms);
    }
    case Kind::number:
    case Kind::json: {
      Json value = Json::parse(word, nullptr, false);
      if (value.is_discarded() || (kind == Kind::number && !value.is_number())) return std::nullopt;
      return value;
    }
    case Kind::list: {
      Json items = Json::array();
      std::size_t start = 0;
      while (start <= word.size()) {
        std::size_t comma = std::min(word.find(',', start), word.size());
        if (comma > start) items.push_back(std::string(word.substr(start, comma - start)));
        start = comma + 1;
      }
      return items;
    }
    case Kind::off:
      return false;
    case Kind::text:
      break;
  }
  return Json(std::string(word));
}

// What an argument takes, as its refusal names it.
template <typename Argument>
std::string wanted(const Argument& argument) {
  switch (argument.kind) {
    case Kind::number: return "a number";
    case Kind::milliseconds: return "a whole number of milliseconds";
    case Kind::whole:
      return argument.most == std::numeric_limits<std::uint64_t>::max()
                 ? fmt::format("a whole number from {}", argument.least)
                 : fmt::format("a whole number from {} to {}", argument.least, argument.most);
    default: return "JSON";
  }
}

// The refusal of a value outside the ones an option takes, when it lists them.
std::optional<UsageError> outside_values(const Row& row, std::string_view what,
                                         std::span<const std::string_view> values, std::string_view word) {
  if (values.empty() || std::find(values.begin(), values.end(), word) != values.end()) return std::nullopt;
  std::string listed;
  for (std::size_t i = 0; i < values.size(); ++i)
    listed += fmt::format("{}\"{}\"", i == 0 ? "" : i + 1 == values.size() ? " or " : ", ", values[i]);
  return UsageError{fmt::format("'{}': {} takes {}, not '{}'", row.pattern, what, listed, word)};
}

// The value of an option's or argument's word, or its refusal.
template <typename Argument>
std::variant<Json, UsageError> read_value(const Row& row, std::string_view what, std::string_view word,
                                          const Argument& argument) {
  if (auto refused = outside_values(row, what, argument.values, word)) return *refused;
  auto read = value_of(word, argument.kind);
  if (read && argument.kind == Kind::whole &&
      (read->template get<std::uint64_t>() < argument.least || read->template get<std::uint64_t>() > argument.most))
    read.reset();
  if (!read) return UsageError{fmt::format("'{}': {} takes {}, not '{}'", row.pattern, what, wanted(argument), word)};
  return std::move(*read);
}

// The extensions of the picture formats a `--format` names.
constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
    {"png", ".png"}, {"jpeg", ".jpg"}, {"jpeg", ".jpeg"}};

std::string extensions_of(std::string_view format) {
  std::string listed;
  for (const auto& [named, extension] : kExtensions)
    if (named == format) listed += fmt::format("{}{}", listed.empty() ? "" : " or ", extension);
  return listed;
}

// A file named with an extension is of the command's picture format (the
// first listed one unless `--format` says another).
std::optional<UsageError> other_format(const Row& row, const Json& command) {
  const Option* format = nullptr;
  for (const auto& option : row.options)
    if (option.key == "format" && !option.values.empty()) format = &option;
  const auto path = command.find("path");
  if (!format || path == command.end() || !path->is_string()) return std::nullopt;
  std::string extension = std::filesystem::path(path->get<std::string>()).extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string chosen = command.value("format", std::string(format->values.front()));
  if (extension.empty() ||
      std::ranges::find(kExtensions, std::pair<std::string_view, std::string_view>(chosen, extension)) !=
          std::end(kExtensions))
    return std::nullopt;
  std::string others;
  for (auto value : format->values)
    if (value != chosen) others += fmt::format("; with {} {}: {}", format->flag, value, extensions_of(value));
  return UsageError{fmt::format("'{}': '{}' is no name for a {} file, whose name ends in {}{}", row.pattern,
                                path->get<std::string>(), chosen, extensions_of(chosen), others)};
}

void put(Json& command, std::string_view key, Json value) {
  Json* target = &command;
  for (std::size_t dot; (dot = key.find('.')) != std::string_view::npos; key.remove_prefix(dot + 1)) {
    Json& parent = (*target)[std::string(key.substr(0, dot))];
    if (!parent.is_object()) parent = Json::object();
    target = &parent;
  }
  (*target)[std::string(key)] = std::move(value);
}

}  // namespace

std::string command_words(const Row& row) {
  std::string text;
  for (auto word : row.words) text += (text.empty() ? "" : " ") + std::string(word);
  return text;
}

std::variant<Invocation, UsageError> read_command_line(const std::vector<std::string>& words,
                                                       const CommandTable& table) {
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (const GlobalOption* option = global_option(table, words[i])) {
      if (option->takes_value) ++i;
      continue;
    }
    plain.push_back(words[i]);
  }
  if (plain.empty()) return UsageError{"no command given. Usage: corvane [--session <name>] <command> [arguments]"};
  if (looks_like_option(plain.front()))
    return UsageError{fmt::format("unknown option '{}'. Usage: corvane [--session <name>] <command> [arguments]",
                                  plain.front())};
  const Row* row = find_row(table, plain);
  if (!row) return unknown_command(table, plain);

  Invocation invocation;
  invocation.pattern = std::string(row->pattern);
  invocation.install = row->action == kInstallAction;
  Json& command = invocation.command;
  command["action"] = std::string(row->action);
  if (!row->fixed.empty()) command.update(Json::parse(row->fixed));

  std::size_t skip = row->words.size();
  std::vector<std::string_view> given;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Option* option = row_option(*row, word);
    const GlobalOption* global = option ? nullptr : global_option(table, word);
    if (option || global) {
      bool takes_value = option ? option->takes_value : global->takes_value;
      if (takes_value && i + 1 >= words.size())
        return UsageError{fmt::format("'{}': option '{}' needs a value", row->pattern, word)};
      const std::string* value = takes_value ? &words[++i] : nullptr;
      const std::string what = fmt::format("option '{}'", word);
      if (option) {
        // An option without a value sets its key to true, or to false for an "off" one.
        auto read = value ? read_value(*row, what, *value, *option)
                          : std::variant<Json, UsageError>(Json(option->kind != Kind::off));
        if (auto* refused = std::get_if<UsageError>(&read)) return *refused;
        put(command, option->key, std::move(std::get<Json>(read)));
        continue;
      }
      if (value)
        if (auto refused = outside_values(*row, what, global->values, *value)) return *refused;
      if (global->engine_option == "session") {
        invocation.session = *value;
      } else if (global->engine_option == "engine") {
        invocation.engine = *value;
      } else if (!global->key.empty()) {
        put(command, global->key, value ? Json(*value) : Json(global->value));
      } else {
        invocation.whole_answer = true;  // --json
      }
      continue;
    }
    if (skip) {
      --skip;
      continue;
    }
    if (looks_like_option(word)) return unknown_option(table, *row, word);
    given.push_back(word);
  }
  if (row_option(*row, "--json") && std::find(words.begin(), words.end(), "--json") != words.end())
    invocation.whole_answer = true;

  std::size_t next = 0;
  for (const Positional& positional : row->positionals) {
    if (positional.rest) {
      if (next < given.size() || positional.required) {
        if (positional.required && next >= given.size())
          return UsageError{fmt::format("'{}' needs {}", row->pattern, positional.name)};
        Json items = Json::array();
        for (; next < given.size(); ++next) {
          auto read = read_value(*row, positional.name, given[next], positional);
          if (auto* refused = std::get_if<UsageError>(&read)) return *refused;
          items.push_back(std::move(std::get<Json>(read)));
        }
        put(command, positional.key, std::move(items));
      }
    } else if (next < given.size()) {
      auto read = read_value(*row, positional.name, given[next], positional);
      if (auto* refused = std::get_if<UsageError>(&read)) return *refused;
      put(command, positional.key, std::move(std::get<Json>(read)));
      ++next;
    } else if (positional.required) {
      return UsageError{fmt::format("'{}' needs {}", row->pattern, positional.name)};
    }
  }
  if (next < given.size())
    return UsageError{fmt::format("unexpected argument '{}' for '{}'", given[next], row->pattern)};
  if (auto refused = other_format(*row, command)) return *refused;
  return invocation;
}

std::string usage_text(const CommandTable& table) {
  std::string text = "usage: corvane [global options] <command> [arguments] [options]\n"
                     "       corvane --version | --help\n\nGlobal options:\n";
  for (const auto& option : table.globals)
    text += fmt::format("  {}{}{}\n", option.flag, option.placeholder.empty() ? "" : " ", option.placeholder);
  std::set<std::string_view> words;
  for (const auto& row : table.rows) words.insert(row.words.front());
  text += "\nCommands:\n";
  std::string line = " ";
  for (auto word : words) {
    if (line.size() + 1 + word.size() > 78) text += line + "\n", line = " ";
    line += fmt::format(" {}", word);
  }
  text += line + "\n\nThe words, arguments and options of each command: skills/core/references/commands.md\n"
                 "(the command reference of the corvane skill).\n";
  return text;
}

}  // namespace corvane::cli
