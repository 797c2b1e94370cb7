#pragma once
// The chat model's one tool, "corvane": its definition for the gateway, the
// clean-up and check of a requested command line, and its run as a separate
// corvane process whose output is the tool's result.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"

namespace corvane::commands {

inline constexpr std::string_view kToolName = "corvane";
inline constexpr std::string_view kToolTimedOut = "Tool execution timed out after 60 seconds.";

// The gateway request's `tools`: one function with a `command` text.
json::Json chat_tool_definitions();

// The command words the tool accepts as the first word.
bool is_accepted_command_word(std::string_view word);

// The argument list for `command`: cut at the first "&&", then ";", trimmed,
// a leading "corvane " dropped, split into words; "--session" and
// "--engine" with their values moved in front, and "--session" `session`
// added first when the command names none. Refused with the tool's answer:
// "Blocked: '{}' is not a valid corvane command." for a first word the tool
// does not accept, or the session-name message for a "--session" value, or
// a `session` it adds, that is no valid session name.
std::expected<std::vector<std::string>, std::string> tool_arguments(std::string_view session, std::string_view command);

// Runs the command with the corvane program on PATH and answers its trimmed
// standard output, else its standard error, else "Command completed with no
// output."; every failure is the answer's text. The child reads /dev/null,
// inherits the environment less the dashboard's port settings, and has its
// process group killed when `limit` passes (answer `kToolTimedOut`) or the
// caller is cancelled.
boost::asio::awaitable<std::string> execute_chat_tool(std::string session, std::string command,
                                                      std::chrono::milliseconds limit);

}  // namespace corvane::commands
