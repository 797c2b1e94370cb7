/*
 * Checks a command line requested by the chat model, runs it as a child process and turns the
 * child's output into one answer text. tool_arguments cuts and reorders the line and refuses what
 * is not accepted; only after that does execute_chat_tool spawn the program. collect then reads
 * both pipes while it watches for the exit, in a race against sleep_for. A refusal, a failed spawn
 * and a time-out come back as plain text in place of the output.
 */
#include "cli/src/commands/chat_tool.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/commands/shell_words.hpp"
#include "cli/src/util/engine_files.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::commands {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace std::chrono_literals;

// Must stay valid JSON, because chat_tool_definitions uses the parse result without a check. The
// function name repeats kToolName, so the two have to change together.
constexpr std::string_view kDefinitions = R"([{
  "type": "function",
  "function": {
    "name": "corvane",
    "description": "Execute one corvane command against the active browser session. Add --session <name> to address another session (it is created when it does not exist) and --engine <engine> to choose the browser engine.",
    "parameters": {
      "type": "object",
      "properties": {
        "command": {
          "type": "string",
          "description": "The corvane command to execute, for example: corvane open https://example.com, corvane open https://example.com --session research, corvane snapshot -i, corvane click @e3"
        }
      },
      "required": ["command"]
    }
  }
}])";

// The array size has to equal the number of words. With a size too large the remaining elements
// would be empty views, and is_accepted_command_word would then accept the empty word that
// tool_arguments passes for a command without words.
constexpr std::array<std::string_view, 83> kCommandWords = {
    "open",      "goto",      "navigate",   "back",      "forward",     "reload",     "click",    "dblclick",
    "fill",      "type",      "hover",      "focus",     "check",       "uncheck",    "select",   "drag",
    "upload",    "download",  "press",      "key",       "keydown",     "keyup",      "keyboard", "scroll",
    "scrollintoview", "scrollinto", "wait", "screenshot", "pdf",        "snapshot",   "eval",     "close",
    "quit",      "exit",      "inspect",    "auth",      "confirm",     "deny",       "connect",  "cookies",
    "storage",   "window",    "frame",      "dialog",    "trace",       "profiler",   "record",   "har",
    "network",   "title",     "url",        "console",   "errors",      "highlight",  "state",    "emulate",
    "video",     "tap",       "swipe",      "device",    "batch",       "diff",       "find",     "role",
    "text",      "label",     "placeholder", "alt",      "testid",      "first",      "last",     "nth",
    "mouse",     "touchscreen", "attribute", "property", "set",         "get",        "is",       "stream",
    "tab",       "clipboard", "session"};

// Variables that would make the child start a dashboard of its own, and the
// gateway key, which it has no use for.
constexpr std::array<const char*, 4> kRemovedVariables = {"CORVANE_DASHBOARD", "CORVANE_DASHBOARD_PORT",
                                                          "CORVANE_STREAM_PORT", "AI_GATEWAY_API_KEY"};

// The whole text when the marker is absent: find then gives npos, and min brings it down to the
// size.
std::string_view before(std::string_view text, std::string_view marker) {
  return text.substr(0, std::min(text.find(marker), text.size()));
}

// The tool's answer from the child's two outputs.
std::string tool_result(std::string_view out, std::string_view err) {
  // Standard error counts only when standard output is blank: "\n" and "no page\n" give "no page".
  // The texts are not joined.
  const std::string out_text = util::valid_utf8(out), err_text = util::valid_utf8(err);
  if (auto text = util::trim_unicode(out_text); !text.empty()) return std::string(text);
  if (auto text = util::trim_unicode(err_text); !text.empty()) return std::string(text);
  return "Command completed with no output.";
}

// The bytes go straight into the caller's string, so what arrived before a cancelled read is kept.
// as_tuple returns the error as a value instead of throwing it, which lets collect carry on after
// the cancellation.
asio::awaitable<void> read_to_end(stream_descriptor& pipe, std::string& into) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto reading = pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(reading);
    into.append(buffer.data(), n);
    if (error) co_return;  // end of stream, or the read was given up
  }
}

// What the pipe holds now, without waiting.
void drain(stream_descriptor& pipe, std::string& into) {
  boost::system::error_code error;
  pipe.non_blocking(true, error);
  std::array<char, 16384> buffer;
  // Ends at the first error: end of file, or "would block" when the pipe is empty but some process
  // still holds it open.
  while (!error) {
    const std::size_t n = pipe.read_some(asio::buffer(buffer), error);
    into.append(buffer.data(), n);
  }
}

asio::awaitable<void> wait_exit(util::ChildProcess& child, std::optional<stream_descriptor>& exit_fd) {
  // A pidfd becomes readable when its process exits. Waiting on it does not collect the exit
  // status; execute_chat_tool does that later with try_wait.
  if (exit_fd) {
    auto waiting = exit_fd->async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    co_return;
  }
  // No pidfd: look every few milliseconds.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    auto done = child.try_wait();
    // A failed look ends the wait just as an exit does, and the error shows up again when
    // execute_chat_tool asks for the status.
    if (!done || *done) co_return;
    tick.expires_after(20ms);
    auto ticking = tick.async_wait(asio::use_awaitable);
    co_await std::move(ticking);
  }
}

// Both outputs to their end, and the child's exit. A child that exited while
// something it left behind holds the pipes open ends the reading too.
asio::awaitable<void> collect(util::ChildProcess& child, stream_descriptor& out, stream_descriptor& err,
                              std::optional<stream_descriptor>& exit_fd, std::string& out_text,
                              std::string& err_text) {
  using namespace asio::experimental::awaitable_operators;
  // Both pipes are read at the same time. Read in turn, a child blocked on a full standard error
  // pipe could never finish its standard output.
  auto reading_out = read_to_end(out, out_text);
  auto reading_err = read_to_end(err, err_text);
  auto exiting = wait_exit(child, exit_fd);
  auto first = co_await ((std::move(reading_out) && std::move(reading_err)) || std::move(exiting));
  // Index 1 means the exit came first and cancelled the reads, so bytes still lying in the pipes
  // have to be fetched now. Otherwise both pipes are at their end, but the child may still be
  // running, since a process can close its outputs before it exits.
  if (first.index() == 1) {
    drain(out, out_text);
    drain(err, err_text);
  } else {
    auto waiting = wait_exit(child, exit_fd);
    co_await std::move(waiting);
  }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
}

}  // namespace

json::Json chat_tool_definitions() { return *json::parse(kDefinitions); }

bool is_accepted_command_word(std::string_view word) {
  return std::find(kCommandWords.begin(), kCommandWords.end(), word) != kCommandWords.end();
}

std::expected<std::vector<std::string>, std::string> tool_arguments(std::string_view session,
                                                                    std::string_view command) {
  // "corvane open x; back && reload" is first cut to "corvane open x; back ", then to "corvane
  // open x", and leaves "open x" once the prefix is gone.
  std::string_view text = util::trim_unicode(before(before(command, "&&"), ";"));
  if (text.starts_with("corvane ")) text.remove_prefix(8);
  const std::vector<std::string> words = shell_words_split(text);

  // Taking the options out leaves the command word at the front of `rest`, wherever the options
  // stood. With session "s1", "click @e3 --engine x" becomes --session s1 --engine x click @e3.
  std::vector<std::string> global, rest;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--session" && words[i] != "--engine") {
      rest.push_back(words[i]);
      continue;
    }
    global.push_back(words[i]);
    if (i + 1 >= words.size()) continue;
    if (words[i] == "--session" && !validation::is_valid_session_name(words[i + 1]))
      return std::unexpected(validation::session_name_error(words[i + 1]));
    // Steps over the value as well, so that it is not taken for the command word.
    global.push_back(words[++i]);
  }
  const bool names_session = std::find(global.begin(), global.end(), "--session") != global.end();

  // A command without words gives an empty first word, which is not in the list and is refused
  // like an unknown one.
  const std::string first = rest.empty() ? std::string() : rest.front();
  if (!is_accepted_command_word(first))
    return std::unexpected(fmt::format("Blocked: '{}' is not a valid corvane command.", first));

  std::vector<std::string> args;
  if (!names_session) {
    if (!validation::is_valid_session_name(session)) return std::unexpected(validation::session_name_error(session));
    args = {"--session", std::string(session)};
  }
  args.insert(args.end(), global.begin(), global.end());
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

asio::awaitable<std::string> execute_chat_tool(std::string session, std::string command,
                                               std::chrono::milliseconds limit) {
  // The program that ships with the engine, else one on PATH (tests name a
  // stand-in).
  std::optional<std::string> program = env::get_non_empty("CORVANE_CHAT_TOOL_PROGRAM");
  if (!program) {
    if (auto beside = util::beside_engine(kToolName)) program = beside->string();
    else program = util::find_in_path(kToolName);
  }
  if (!program) co_return "Failed to resolve executable: no corvane program beside the engine or on PATH";
  auto args = tool_arguments(session, command);
  if (!args) co_return std::move(args.error());

  util::SpawnOptions options;
  options.argv.push_back(*program);
  options.argv.insert(options.argv.end(), args->begin(), args->end());
  for (const char* name : kRemovedVariables) options.env_overrides.emplace_back(name, std::nullopt);
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::pipe;
  options.stderr_mode = util::Stdio::pipe;
  auto child = util::spawn(options);
  if (!child) co_return fmt::format("Failed to execute command: {}", child.error().reason());

  // Dropping the child (time-out, cancellation) kills its group and reaps it.
  auto executor = co_await asio::this_coro::executor;
  // release hands the file descriptor over, so the stream_descriptor is now what closes it.
  stream_descriptor out(executor, child->take_stdout().release());
  stream_descriptor err(executor, child->take_stderr().release());
  std::optional<stream_descriptor> exit_fd;
  if (auto pidfd = util::detail::open_pidfd(child->pid())) exit_fd.emplace(executor, pidfd.release());
  std::string out_text, err_text;

  using namespace asio::experimental::awaitable_operators;
  auto collecting = collect(*child, out, err, exit_fd, out_text, err_text);
  auto sleeping = sleep_for(limit);
  // Whichever side finishes first cancels the other. Index 1 is the limit: the partial output is
  // dropped, and returning before release_group leaves the child's group to be killed.
  auto ended = co_await (std::move(collecting) || std::move(sleeping));
  if (ended.index() == 1) co_return std::string(kToolTimedOut);
  // Only a failure to obtain the status counts here. A child that exited with a nonzero code still
  // gets its output returned, so its own error message reaches the caller.
  if (auto status = child->try_wait(); !status)
    co_return fmt::format("Failed to execute command: {}", status.error());
  // Ended by itself: what it started in the background is its own.
  child->release_group();
  co_return tool_result(out_text, err_text);
}

}  // namespace corvane::commands
