#pragma once
// The dashboard's chat endpoint: the conversation it posts, turned into the
// gateway's chat-completions messages, and the agent loop that streams the
// model's answer back and runs the corvane tool whenever the model calls it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/commands/chat_events.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::commands {

// Bounds of one chat request.
struct ChatLimits {
  std::uint32_t rounds = 50;                     // gateway requests of the agent loop
  std::chrono::milliseconds deadline{300'000};   // checked at the start of each round
  std::chrono::milliseconds tool{60'000};        // one tool run

  // The defaults; tests shorten them with CORVANE_CHAT_TEST_LIMITS
  // ("rounds=N,deadline_ms=N,tool_ms=N", any of the three).
  static ChatLimits from_env();
};

// The body of "/api/chat/status": {"enabled"} and, with a key, the
// AI_GATEWAY_MODEL setting as {"model"}.
std::string chat_status_json();

struct Conversation {
  json::Json messages;            // gateway messages, the system prompt first
  std::vector<std::uint64_t> ui_map;  // per UI message: where its gateway message would start
};

// The dashboard's UI messages as gateway messages after `system_prompt`.
Conversation convert_conversation(const json::Json& ui_messages, std::string_view system_prompt);

// Answers one POST of "/api/chat" with `body` on `sink`: an error answer
// (500 without a key, 400 for a body that is not JSON), else the event
// stream of the whole turn. `cors` is the answer's block of CORS header
// lines.
boost::asio::awaitable<void> handle_chat_request(ChatSink& sink, std::string cors, std::string body,
                                                 ChatLimits limits = ChatLimits::from_env());

}  // namespace corvane::commands
