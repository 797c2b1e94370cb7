#pragma once
// The command line's grammar: the rows of the command reference (generated
// from skills/core/references/commands.md into `command_table`) and the
// reading of one command line into the JSON command it stands for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// How an argument's word becomes its value: as text, a JSON number, a whole
// number of milliseconds (digits only: "<ms>"), a whole number within the
// bounds the reference gives, any JSON value, a comma-separated list, or (an
// option without a value) false.
enum class Kind { text, number, milliseconds, whole, json, list, off };

struct Positional {
  std::string_view name;  // "<url>", "[amount]", "<files>" (rest: "<files>...")
  std::string_view key;   // dotted: "proxy.server"
  Kind kind;
  bool required;
  bool rest;  // takes every remaining word as an array
  std::span<const std::string_view> values;  // the values it takes, where the reference lists them
  std::uint64_t least, most;                 // the bounds of a whole number
};

struct Option {
  std::string_view flag;  // "--wait-until", "-i"
  std::string_view key;
  Kind kind;
  bool takes_value;
  std::span<const std::string_view> values;  // the values it takes, where the reference lists them
  std::uint64_t least, most;                 // the bounds of a whole number
};

struct Row {
  std::string_view pattern;  // "open <url>"
  std::span<const std::string_view> words;
  std::string_view action;  // a JSON action, or "_run_browser_install()"
  std::string_view fixed;   // JSON object text of members the words imply, or empty
  std::span<const Positional> positionals;
  std::span<const Option> options;
};

struct GlobalOption {
  std::string_view flag;
  std::string_view engine_option;  // "session", "engine", or empty
  std::string_view key;            // a command key, or empty
  bool takes_value;
  bool value;  // the key's value for an option without one
  std::string_view placeholder;  // "<name>" of an option with a value
  std::span<const std::string_view> values;  // the values it takes, where the reference lists them
};

// Constant data over the program's whole run.
struct CommandTable {
  std::span<const Row> rows;
  std::span<const GlobalOption> globals;
};

const CommandTable& command_table();

// The row's command words ("get text").
std::string command_words(const Row& row);

// The program's usage: the global options, the command words, and where
// the command reference is.
std::string usage_text(const CommandTable& table = command_table());

// One command line read: the JSON command, what the engine is started with,
// and how the answer is printed.
struct Invocation {
  nlohmann::json command = nlohmann::json::object();
  std::optional<std::string> session;  // none: CORVANE_SESSION, else "default"
  std::string engine;   // empty: the engine's own default
  bool whole_answer = false;  // --json
  bool install = false;       // the browser installer, not an engine command
  std::string pattern;        // the row read, for messages
};

// A line the grammar refuses: the message names the offending word and the
// nearest valid form.
struct UsageError {
  std::string message;
};

// Reads the words after the program name (global options first or anywhere;
// a row's own option of the same name is the row's).
std::variant<Invocation, UsageError> read_command_line(const std::vector<std::string>& words,
                                                       const CommandTable& table = command_table());

}  // namespace corvane::cli
