#include "cli/src/commands/chat.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cli/src/commands/chat_tool.hpp"
#include "cli/src/commands/compaction.hpp"
#include "cli/src/commands/gateway.hpp"
#include "cli/src/commands/skills_prompt.hpp"
#include "cli/src/commands/tool_output.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::commands {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoKey =
    R"({"error":"AI_GATEWAY_API_KEY not set. Set the AI_GATEWAY_API_KEY environment variable to enable AI chat."})";
constexpr std::string_view kTimedOut = "Chat session timed out (5 minute limit).";

std::string error_head(std::string_view status, std::size_t length, std::string_view cors) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n",
                     status, length, cors);
}

// Awaitables and their arguments are named before each co_await (g++ 12
// frees temporaries inside an awaited expression twice).
boost::asio::awaitable<bool> put(ChatSink& sink, std::string_view bytes) {
  auto writing = sink.write(bytes);
  co_return co_await std::move(writing);
}

boost::asio::awaitable<void> answer_error(ChatSink& sink, std::string_view status, std::string body,
                                          std::string_view cors) {
  const std::string head = error_head(status, body.size(), cors);
  auto writing_head = put(sink, head);
  co_await std::move(writing_head);
  auto writing_body = put(sink, body);
  co_await std::move(writing_body);
}

std::string text_or(const Json& value, std::string_view key, std::string_view fallback) {
  const std::string* text = json::text_member(value, key);
  return text ? *text : std::string(fallback);
}

// Values built outside the coroutines: g++ 12 miscompiles brace lists in them.
std::string error_event(std::string_view text) { return event_frame("error", {{"errorText", text}}); }

std::string tool_input_event(const ToolCall& call, Json input) {
  return event_frame("tool-input-available", {{"input", std::move(input)}, {"toolCallId", call.id}, {"toolName", call.name}});
}

std::string tool_output_event(const ToolCall& call, const std::string& output) {
  return event_frame("tool-output-available", {{"output", enrich_tool_output(output)}, {"toolCallId", call.id}});
}

Json assistant_turn(const std::vector<ToolCall>& calls) {
  Json entries = Json::array();
  for (const ToolCall& call : calls)
    entries.push_back(Json{{"function", {{"arguments", call.arguments}, {"name", call.name}}},
                           {"id", call.id},
                           {"type", "function"}});
  return Json{{"role", "assistant"}, {"tool_calls", std::move(entries)}};
}

Json tool_message(const ToolCall& call, std::string output) {
  return Json{{"content", std::move(output)}, {"role", "tool"}, {"tool_call_id", call.id}};
}

std::string invalid_json_body(std::string_view error) {
  return json::dump(Json{{"error", fmt::format("Invalid JSON: {}", error)}});
}

std::string start_event() { return event_frame("start", {{"messageId", util::uuid_v4()}}); }

std::string metadata_event(const Compaction& compaction) {
  return event_frame("message-metadata", {{"messageMetadata", compaction_metadata(compaction)}});
}

GatewayTarget chat_target(const GatewaySettings& settings, const Json& request) {
  return {settings.url("/v1/chat/completions"), settings.key.value_or(std::string()),
          text_or(request, "model", settings.model.value_or(std::string(kDefaultModel)))};
}

std::string request_body(const Json& messages, const std::string& model, const Json& tools) {
  Json body = Json::object();
  body["messages"] = messages;
  body["model"] = model;
  body["stream"] = true;
  body["tools"] = tools;
  return json::dump(body);
}

// The agent loop; false when the client went away at a step that ends the
// request.
boost::asio::awaitable<bool> agent_loop(ChatSink& sink, Json& messages, const GatewayTarget& target,
                                        const std::string& session, const ChatLimits& limits) {
  const Json tools = chat_tool_definitions();
  const auto deadline = Clock::now() + limits.deadline;
  for (std::uint32_t round = 1; round <= limits.rounds; ++round) {
    if (Clock::now() >= deadline) {
      const std::string frame = error_event(kTimedOut);
      auto writing = put(sink, frame);
      co_await std::move(writing);
      co_return true;
    }
    auto starting = put(sink, kStartStepFrame);
    if (!co_await std::move(starting)) co_return false;

    auto request = gateway_request("POST", target.url, target.key, request_body(messages, target.model, tools));
    auto opening = GatewayReply::open(std::move(request));
    auto reply = co_await std::move(opening);
    if (!reply || !(*reply)->ok()) {
      std::string text;
      if (!reply) {
        text = fmt::format("Gateway request failed: {}", reply.error().message);
      } else {
        auto reading = (*reply)->rest();
        text = (co_await std::move(reading)).value_or(std::string());
      }
      const std::string frame = error_event(text);
      auto writing = put(sink, frame);
      co_await std::move(writing);
      co_return true;
    }
    auto streaming = stream_gateway_response(**reply, sink);
    const std::vector<ToolCall> calls = co_await std::move(streaming);
    reply->reset();
    if (!calls.empty()) messages.push_back(assistant_turn(calls));
    for (const ToolCall& call : calls) {
      Json input = json::parse(call.arguments).value_or(Json::object());
      const std::string command = text_or(input, "command", "");
      const std::string announced = tool_input_event(call, std::move(input));
      auto announcing = put(sink, announced);
      co_await std::move(announcing);
      auto running = execute_chat_tool(session, command, limits.tool);
      std::string output = co_await std::move(running);
      const std::string result = tool_output_event(call, output);
      auto answering = put(sink, result);
      co_await std::move(answering);
      messages.push_back(tool_message(call, std::move(output)));
    }
    auto finishing = put(sink, kFinishStepFrame);
    co_await std::move(finishing);
    if (calls.empty()) co_return true;
  }
  co_return true;
}

}  // namespace

ChatLimits ChatLimits::from_env() {
  ChatLimits limits;
  const auto setting = env::get("CORVANE_CHAT_TEST_LIMITS");
  if (!setting) return limits;
  for (const std::string& item : env::split_list(*setting)) {
    const auto equals = item.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view name(item.data(), equals), value(item.data() + equals + 1, item.size() - equals - 1);
    std::uint64_t number = 0;
    if (std::from_chars(value.data(), value.data() + value.size(), number).ptr != value.data() + value.size()) continue;
    if (name == "rounds") limits.rounds = std::uint32_t(number);
    else if (name == "deadline_ms") limits.deadline = std::chrono::milliseconds(number);
    else if (name == "tool_ms") limits.tool = std::chrono::milliseconds(number);
  }
  return limits;
}

std::string chat_status_json() {
  const GatewaySettings settings = GatewaySettings::from_env();
  Json status = Json::object();
  status["enabled"] = settings.key.has_value();
  if (settings.key && settings.model) status["model"] = *settings.model;
  return json::dump(status);
}

Conversation convert_conversation(const Json& ui_messages, std::string_view system_prompt) {
  Conversation conversation{Json::array({Json{{"content", system_prompt}, {"role", "system"}}}), {}};
  if (!ui_messages.is_array()) return conversation;
  conversation.ui_map.reserve(ui_messages.size());
  for (const Json& message : ui_messages) {
    conversation.ui_map.push_back(conversation.messages.size());
    const std::string* role = json::text_member(message, "role");
    if (!role) continue;
    const Json* parts = json::member(message, "parts");
    if (!parts || !parts->is_array()) {
      if (const Json* content = json::member(message, "content"); content && content->is_string())
        conversation.messages.push_back(Json{{"content", *content}, {"role", *role}});
      continue;
    }
    Json content = Json::array();
    for (const Json& part : *parts) {
      const std::string type = text_or(part, "type", "");
      if (type == "text") {
        if (const std::string* text = json::text_member(part, "text"); text && !text->empty())
          content.push_back(Json{{"text", *text}, {"type", "text"}});
      } else if (type == "file") {
        const std::string* url = json::text_member(part, "url");
        const std::string* media = json::text_member(part, "mediaType");
        if (url && media && media->size() > 5 && media->starts_with("image/"))
          content.push_back(Json{{"image_url", {{"url", *url}}}, {"type", "image_url"}});
      }
    }
    if (content.empty()) continue;
    if (content.size() == 1 && content[0]["type"] == "text")
      conversation.messages.push_back(Json{{"content", content[0]["text"]}, {"role", *role}});
    else
      conversation.messages.push_back(Json{{"content", std::move(content)}, {"role", *role}});
  }
  return conversation;
}

boost::asio::awaitable<void> handle_chat_request(ChatSink& sink, std::string cors, std::string body,
                                                 ChatLimits limits) {
  const GatewaySettings settings = GatewaySettings::from_env();
  // Without a key the body is not even parsed.
  Result<Json> request = fail(std::string());
  if (settings.key) request = json::parse(body);
  if (!request) {
    std::string answer = settings.key ? invalid_json_body(request.error()) : std::string(kNoKey);
    auto answering = answer_error(sink, settings.key ? "400 Bad Request" : "500 Internal Server Error",
                                  std::move(answer), cors);
    co_await std::move(answering);
    co_return;
  }
  const Json* ui_messages = json::member(*request, "messages");
  const GatewayTarget target = chat_target(settings, *request);
  const std::string session = text_or(*request, "session", "default");

  Conversation conversation = convert_conversation(ui_messages ? *ui_messages : Json(nullptr), get_system_prompt());
  auto compacting = compact_conversation(conversation.messages, conversation.ui_map, target);
  const Compaction compaction = co_await std::move(compacting);

  const std::string head = event_stream_head(cors);
  auto writing_head = put(sink, head);
  if (!co_await std::move(writing_head)) co_return;
  const std::string start = start_event();
  auto starting = put(sink, start);
  if (!co_await std::move(starting)) co_return;
  if (compaction.outcome != Compaction::Outcome::not_run) {
    const std::string metadata = metadata_event(compaction);
    auto reporting = put(sink, metadata);
    co_await std::move(reporting);
  }

  auto looping = agent_loop(sink, conversation.messages, target, session, limits);
  if (!co_await std::move(looping)) co_return;
  auto finishing = put(sink, kFinishFrame);
  co_await std::move(finishing);
  auto ending = put(sink, kDoneFrame);
  co_await std::move(ending);
}

}  // namespace corvane::commands
