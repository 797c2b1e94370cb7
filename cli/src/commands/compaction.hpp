#pragma once
// Shortening a long conversation before a chat turn: the older messages are
// replaced by a summary that the gateway writes in one non-streaming
// request, the most recent ones are kept as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"

namespace corvane::commands {

inline constexpr std::uint64_t kCompactionSizeThreshold = 200'000;
inline constexpr std::size_t kCompactionMinMessages = 9;
inline constexpr std::size_t kCompactionKeep = 6;
inline constexpr std::size_t kSummaryCut = 2000;
inline constexpr std::string_view kSummaryPrefix = "[Conversation summary]\n";
inline constexpr std::string_view kCompactionWarning =
    "Conversation is large but compaction failed. Responses may be degraded.";

// Bytes of every message's `content` (text as it is, other values as
// compact JSON) and `tool_calls` (compact JSON).
std::uint64_t estimate_chars(const json::Json& messages);

// The first message that stays: the last "user" message at or before
// count − keep, else count − keep; 1 when there are at most keep + 1.
std::size_t find_safe_split(const json::Json& messages, std::size_t count, std::size_t keep);

// The summary input for messages [begin, end): "[role] content\n\n" blocks
// (content cut at 2000 bytes with "...[truncated]") and one
// "[assistant tool:name] arguments\n" line per tool call.
std::string build_summary_text(const json::Json& messages, std::size_t begin, std::size_t end);

// Where the gateway's chat completions are, and with what.
struct GatewayTarget {
  std::string url;  // "{base}/v1/chat/completions"
  std::string key;
  std::string model;
};

// The gateway's summary of `input` (`choices[0].message.content`), or
// nothing on any failure.
boost::asio::awaitable<std::optional<std::string>> summarize_for_compaction(const GatewayTarget& target,
                                                                           std::string input);

struct Compaction {
  enum class Outcome { not_run, succeeded, failed };
  Outcome outcome = Outcome::not_run;
  std::string summary;
  std::uint64_t kept = 0;  // UI messages kept as they are
};

// Runs the step over the converted conversation (`messages`, system prompt
// first) and its UI-message map; on success `messages` is shortened.
boost::asio::awaitable<Compaction> compact_conversation(json::Json& messages, const std::vector<std::uint64_t>& ui_map,
                                                        const GatewayTarget& target);

// The `messageMetadata` of a compaction that ran.
json::Json compaction_metadata(const Compaction& compaction);

}  // namespace corvane::commands
