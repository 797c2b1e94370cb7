/*
 * Measures JSON text, shortens long texts, picks a tool by name and turns protocol failures into
 * coded messages. Nothing here keeps state, so the calls need no particular order. The input check
 * rests on serialized_size, which runs the real JSON writer into a counter instead of a buffer.
 * The invoke and cancel translators share one test for a missing protocol method, and it wins over
 * their own codes.
 */
#include "cli/src/native/webmcp/tool_values.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/src/runtime/deadline.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::webmcp {

namespace {

// Counts the bytes the JSON writer produces instead of keeping them.
class ByteCounter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// The browser lacks the method itself.
bool method_missing(std::string_view failure, std::string_view method) {
  // Both parts must match: a "wasn't found" that does not name the method keeps the caller's own
  // code instead of being reported as an unsupported browser.
  return failure.find(method) != failure.npos && contains_any(failure, {"wasn't found", "Method not found", "-32601"});
}

}  // namespace

std::string coded(std::string_view code, std::string_view text) { return fmt::format("{}: {}", code, text); }

Result<std::size_t> serialized_size(const Json& value) {
  // The serializer takes its output as a shared pointer; this copy stays here so the count can be
  // read after the dump.
  auto counter = std::make_shared<ByteCounter>();
  try {
    nlohmann::detail::serializer<Json> writer(counter, ' ', Json::error_handler_t::strict);
    // Compact and without ASCII escaping: {"a":1} counts 7, and a two-byte UTF-8 character counts
    // 2. The strict handler throws on invalid UTF-8, which the catch turns into a failure.
    writer.dump(value, false, false, 0);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return counter->count;
}

std::size_t string_size(std::string_view text) {
  std::size_t size = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') size += 2;
    else if (c < 0x20) size += 6;
    else size += 1;
  }
  return size;
}

std::string bounded_string(std::string_view text, std::size_t maximum) {
  if (text.size() <= maximum) return std::string(text);
  // The text is longer than the maximum here, so text[cut] is a valid index. With "aé" (3 bytes)
  // and a maximum of 2, text[2] is a continuation byte, so the cut moves to 1 and "a" is kept. The
  // note comes on top, so the result can exceed the maximum.
  std::size_t cut = maximum;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}\n[truncated: showing {} of {} bytes]", text.substr(0, cut), cut, text.size());
}

std::string url_origin(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed ? url::origin(*parsed) : std::string(address);
}

std::optional<std::string> frame_origin(const Json& frame) {
  if (const std::string* origin = json::text_member(frame, "securityOrigin"); origin && !origin->empty() && *origin != "://")
    return *origin;
  if (const std::string* address = json::text_member(frame, "url")) return url_origin(*address);
  return std::nullopt;
}

Result<ToolRecord> resolve_tool(const std::vector<ToolRecord>& tools, std::string_view name,
                                const std::optional<std::string>& frame_id) {
  // Pointers into the caller's list avoid copying every candidate; only a single match is copied
  // out. Without a frame id, the same name in two frames is refused rather than resolved by list
  // order.
  std::vector<const ToolRecord*> kept;
  for (const auto& tool : tools)
    if (tool.name == name && (!frame_id || tool.frameId == *frame_id)) kept.push_back(&tool);
  if (kept.size() == 1) return *kept.front();
  if (kept.empty())
    return fail(fmt::format("{}: No WebMCP tool named '{}'{}", codes::kToolNotFound, name,
                            frame_id ? fmt::format(" in frame '{}'", *frame_id) : std::string()));
  std::string frames;
  for (const ToolRecord* tool : kept) {
    if (!frames.empty()) frames += ", ";
    frames += tool->frameId;
  }
  return fail(fmt::format("{}: WebMCP tool '{}' exists in multiple frames. Retry with --frame <frame-id>. Matching "
                          "frames: {}",
                          codes::kAmbiguousTool, name, frames));
}

Result<void> validate_input(const Json& params) {
  if (!params.is_object()) return fail(coded(codes::kInvalidInput, "WebMCP params must be a JSON object"));
  auto size = serialized_size(params);
  if (!size) return fail(coded(codes::kInvalidInput, size.error()));
  // Exactly kMaxInputBytes still passes.
  if (*size > kMaxInputBytes)
    return fail(fmt::format("{}: WebMCP input is {} bytes; maximum is {} bytes", codes::kInvalidInput, *size,
                            kMaxInputBytes));
  return {};
}

std::string unsupported_error(std::string_view detail) {
  return fmt::format(
      "{}: This browser does not expose the experimental CDP WebMCP domain. Use a current corvane-managed Chrome "
      "session without --no-webmcp. Attached browsers and providers must enable WebMCP at launch. CDP detail: {}",
      codes::kUnsupported, detail);
}

std::string invoke_error(std::string_view failure) {
  if (method_missing(failure, "WebMCP.invokeTool")) return unsupported_error(failure);
  return coded(codes::kInvokeFailed, failure);
}

std::string cancel_error(std::string_view failure) {
  if (method_missing(failure, "WebMCP.cancelInvocation")) return unsupported_error(failure);
  if (util::ascii_lower(failure).find("no pending execution") != std::string::npos)
    return coded(codes::kInvocationNotActive, failure);
  return coded(codes::kCancelFailed, failure);
}

std::string context_changed_error() {
  return coded(codes::kContextChanged, "The page context changed before the invocation completed");
}

std::string unknown_invocation_error(std::string_view id) {
  return fmt::format("{}: Unknown WebMCP invocation '{}'", codes::kInvocationNotFound, id);
}

Clock::duration timeout_duration(std::uint64_t milliseconds) {
  return runtime::saturating_ms(std::max<std::uint64_t>(milliseconds, 1));
}

}  // namespace corvane::webmcp
