/*
 * Replaces the older part of a long conversation with a summary written by the gateway.
 * compact_conversation drives the steps: it checks the size, picks a split, renders the messages
 * before it as text, asks for the summary and only then rebuilds the array. A failed request
 * therefore leaves the conversation as it was. Message 0 is taken to be the system prompt, which
 * is neither summarized nor dropped.
 */
#include "cli/src/commands/compaction.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/commands/gateway.hpp"

namespace corvane::commands {
namespace {

using json::Json;

constexpr std::string_view kSummaryInstruction =
    "Summarize this browser automation conversation concisely. Preserve the URLs visited, the actions performed, "
    "the current page state, any errors encountered and the user's goals. Output only the summary.";
constexpr unsigned kSummaryMaxTokens = 1024;

std::uint64_t json_size(const Json& value) {
  std::string text;
  json::dump_append(text, value);
  return text.size();
}

// At most `limit` bytes, never ending inside a UTF-8 character.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the first dropped byte is a continuation byte (10xxxxxx). With limit 2000 and
  // a two-byte character at bytes 1999 and 2000, the end moves to 1999 and the character is left
  // out whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string summary_request(const std::string& model, std::string input) {
  Json body = Json::object();
  body["max_tokens"] = kSummaryMaxTokens;
  body["messages"] = Json::array({Json{{"content", kSummaryInstruction}, {"role", "system"}},
                                  Json{{"content", std::move(input)}, {"role", "user"}}});
  body["model"] = model;
  // summary_of reads choices[0].message from one JSON body, which a streamed reply would not give
  // it.
  body["stream"] = false;
  return json::dump(body);
}

std::optional<std::string> summary_of(const http::Outcome<http::Response>& reply) {
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  auto value = json::parse(reply->body);
  if (!value) return std::nullopt;
  const Json* choices = json::member(*value, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json* message = json::member(choices->front(), "message");
  const std::string* content = message ? json::text_member(*message, "content") : nullptr;
  if (!content) return std::nullopt;
  return *content;
}

// The system prompt, the summary, then the messages from `split` on.
Json compacted(Json& messages, std::size_t split, std::string_view summary) {
  // Moves the kept messages out of the old array, so the caller has to replace that array with the
  // result.
  Json shortened = Json::array();
  shortened.push_back(std::move(messages[0]));
  shortened.push_back(Json{{"content", fmt::format("{}{}", kSummaryPrefix, summary)}, {"role", "system"}});
  for (std::size_t at = split; at < messages.size(); ++at) shortened.push_back(std::move(messages[at]));
  return shortened;
}

}  // namespace

std::uint64_t estimate_chars(const Json& messages) {
  std::uint64_t total = 0;
  for (const Json& message : messages) {
    if (const Json* content = json::member(message, "content"))
      total += content->is_string() ? content->get_ref<const std::string&>().size() : json_size(*content);
    if (const Json* calls = json::member(message, "tool_calls")) total += json_size(*calls);
  }
  return total;
}

std::size_t find_safe_split(const Json& messages, std::size_t count, std::size_t keep) {
  // Also keeps count - keep below from wrapping around when the conversation is shorter than
  // `keep`.
  if (count <= keep + 1) return 1;
  const std::size_t target = count - keep;
  // With 12 messages and keep 6 the search starts at 6; if the nearest user message is at 4,
  // messages 4 to 11 stay. Starting at a user message keeps the tool calls after it together with
  // their results. Index 0 is not examined.
  for (std::size_t at = target; at >= 1; --at) {
    const std::string* role = json::text_member(messages[at], "role");
    if (role && *role == "user") return at;
  }
  return target;
}

std::string build_summary_text(const Json& messages, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t at = begin; at < end; ++at) {
    const Json& message = messages[at];
    if (const std::string* content = json::text_member(message, "content"); content && !content->empty()) {
      const std::string* role = json::text_member(message, "role");
      // Only content is cut; the tool arguments below go in at full length.
      const std::string_view kept = cut(*content, kSummaryCut);
      text += fmt::format("[{}] {}{}\n\n", role ? std::string_view(*role) : "unknown", kept,
                          kept.size() < content->size() ? "...[truncated]" : "");
    }
    const Json* calls = json::member(message, "tool_calls");
    if (!calls || !calls->is_array()) continue;
    for (const Json& call : *calls) {
      const Json* function = json::member(call, "function");
      const std::string* name = function ? json::text_member(*function, "name") : nullptr;
      const std::string* arguments = function ? json::text_member(*function, "arguments") : nullptr;
      text += fmt::format("[assistant tool:{}] {}\n", name ? std::string_view(*name) : "",
                          arguments ? std::string_view(*arguments) : "");
    }
  }
  return text;
}

boost::asio::awaitable<std::optional<std::string>> summarize_for_compaction(const GatewayTarget& target,
                                                                           std::string input) {
  auto request = gateway_request("POST", target.url, target.key, summary_request(target.model, std::move(input)));
  auto fetching = http::fetch_async(std::move(request));
  auto reply = co_await std::move(fetching);
  co_return summary_of(reply);
}

boost::asio::awaitable<Compaction> compact_conversation(Json& messages, const std::vector<std::uint64_t>& ui_map,
                                                        const GatewayTarget& target) {
  Compaction compaction;
  const std::size_t count = messages.size();
  // Eight messages are left alone whatever their size. From nine on the size decides: 200,000
  // bytes do not start a compaction, 200,001 do.
  if (count < kCompactionMinMessages || estimate_chars(messages) <= kCompactionSizeThreshold) co_return compaction;
  const std::size_t split = find_safe_split(messages, count, kCompactionKeep);
  std::string input = build_summary_text(messages, 1, split);
  auto summarizing = summarize_for_compaction(target, std::move(input));
  auto summary = co_await std::move(summarizing);
  if (!summary) {
    compaction.outcome = Compaction::Outcome::failed;
    co_return compaction;
  }
  messages = compacted(messages, split, *summary);
  compaction.outcome = Compaction::Outcome::succeeded;
  compaction.summary = std::move(*summary);
  // The entries of ui_map are positions in the array before it was shortened, as `split` is. A map
  // of 1, 2, 4, 7 with split 4 gives 2.
  compaction.kept = std::uint64_t(std::count_if(ui_map.begin(), ui_map.end(), [&](std::uint64_t at) { return at >= split; }));
  co_return compaction;
}

Json compaction_metadata(const Compaction& compaction) {
  // Every outcome but `succeeded` yields the warning, `not_run` included, so this is to be called
  // only after a compaction was tried.
  if (compaction.outcome == Compaction::Outcome::succeeded)
    return Json{{"compacted", true}, {"keepLastN", compaction.kept}, {"summary", compaction.summary}};
  return Json{{"compacted", false}, {"warning", kCompactionWarning}};
}

}  // namespace corvane::commands
