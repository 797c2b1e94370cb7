#include "cli/src/native/cdp/client_frames.hpp"

#include <fmt/format.h>

#include "cli/src/util/json.hpp"

namespace corvane::cdp {

namespace {

// The envelope of a frame with everything but its id accepted and dropped.
struct CdpIdEnvelope {
  std::optional<std::uint64_t> id;
  std::optional<json::Ignored> result;
  std::optional<json::Ignored> error;
  std::optional<json::Ignored> method;
  std::optional<json::Ignored> params;
  std::optional<json::Ignored> sessionId;

  static constexpr auto json_record() {
    return json::record("CdpIdEnvelope", json::field("id", &CdpIdEnvelope::id),
                        json::field("result", &CdpIdEnvelope::result),
                        json::field("error", &CdpIdEnvelope::error),
                        json::field("method", &CdpIdEnvelope::method),
                        json::field("params", &CdpIdEnvelope::params),
                        json::field("sessionId", &CdpIdEnvelope::sessionId));
  }
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a complete "\uXXXX" escape at `at`, or -1.
int escape_at(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int digit = hex_value(text[at + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The routing's reading: the result located, the error kept (a reply's reader
// reads its record and only notes an error).
using FrameEnvelope = Envelope<json::Span, CdpError>;

RoutedFrame reply_to(std::uint64_t id, ReplyFrame frame) {
  RoutedFrame routed;
  routed.kind = RoutedFrame::Kind::Reply;
  routed.id = id;
  routed.reply = std::move(frame);
  return routed;
}

RoutedFrame event_of(CdpEvent event) {
  RoutedFrame routed;
  routed.kind = RoutedFrame::Kind::Event;
  routed.event = std::move(event);
  return routed;
}

// The frame read as a CdpMessage, after the lone-surrogate repair when the
// first reading fails; the failure is the second reading's.
Result<CdpMessage> read_message(std::string_view text, std::optional<std::string>& repaired) {
  auto message = parse_message(text);
  if (message) return message;
  repaired = sanitize_lone_surrogates(text);
  return parse_message(repaired ? std::string_view(*repaired) : text);
}

}  // namespace

std::optional<std::uint64_t> leading_reply_id(std::string_view text) {
  constexpr std::string_view prefix = "{\"id\":";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t k = prefix.size();
  for (; k < text.size() && k < prefix.size() + 19 && text[k] >= '0' && text[k] <= '9'; ++k) id = id * 10 + (text[k] - '0');
  if (k == prefix.size() || k >= text.size() || text[k] != ',') return std::nullopt;
  return id;
}

RoutedFrame route_frame(std::string_view text, std::optional<ExpectedReply> expected) {
  // The reader checks the frame's id itself. A reply read so is not kept
  // as text: its command takes the record (a tree reply is tens of MB).
  if (expected && expected->read) {
    std::shared_ptr<void> value;
    if (expected->read(text, expected->id, value)) {
      ReplyFrame frame{std::string(), true, {}, std::move(value), expected->read};
      return reply_to(expected->id, std::move(frame));
    }
  }
  auto envelope = json::from_text<FrameEnvelope>(text);
  // An event frame with a result takes the full reading, which builds it.
  if (envelope && (envelope->id || !envelope->result)) {
    if (envelope->id) {
      json::Span result = envelope->result.value_or(json::Span{});
      return reply_to(*envelope->id, ReplyFrame{std::string(text), !envelope->error, result, nullptr, nullptr});
    }
    if (!envelope->method) return {};
    return event_of(CdpEvent{std::move(*envelope->method),
                             envelope->params ? std::move(*envelope->params) : Json(nullptr),
                             std::move(envelope->sessionId)});
  }
  std::optional<std::string> repaired;
  auto message = read_message(text, repaired);
  if (!message) {
    auto id = extract_command_id(repaired ? std::string_view(*repaired) : std::string_view(text));
    if (!id) return {};
    return reply_to(*id, ReplyFrame{std::string(text), false, {}, nullptr, nullptr});
  }
  switch (message->kind()) {
    case CdpMessage::Kind::Reply: return reply_to(*message->id, ReplyFrame{std::string(text), false, {}, nullptr, nullptr});
    case CdpMessage::Kind::Event: return event_of(take_event(std::move(*message)));
    case CdpMessage::Kind::Other: break;
  }
  return {};
}

std::expected<Json, std::string> read_reply_value(std::string_view text) {
  std::optional<std::string> repaired;
  auto message = read_message(text, repaired);
  if (!message) return std::unexpected(fmt::format("Malformed CDP response: {}", message.error()));
  auto value = take_reply(std::move(*message));
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::optional<std::string> sanitize_lone_surrogates(std::string_view text) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;  // text[copied, i) is still to be copied into `out`
  std::size_t i = 0;
  auto replace = [&](std::size_t at) {
    if (!replaced) out.reserve(text.size());
    out.append(text.substr(copied, at - copied));
    out.append(kReplacement);
    copied = at + 6;
    replaced = true;
  };
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {
      i += 2;  // an escaped backslash is never the start of an escape
      continue;
    }
    int unit = escape_at(text, i);
    if (unit < 0) {
      i += 2;
      continue;
    }
    if (is_high(unit)) {
      if (is_low(escape_at(text, i + 6))) {
        i += 12;
        continue;
      }
      replace(i);
    } else if (is_low(unit)) {
      replace(i);
    }
    i += 6;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<std::uint64_t> extract_command_id(std::string_view text) {
  auto envelope = json::from_text<CdpIdEnvelope>(text);
  if (!envelope || !envelope->id || *envelope->id == 0) return std::nullopt;
  return envelope->id;
}

}  // namespace corvane::cdp
