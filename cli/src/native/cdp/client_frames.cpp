#include "cli/src/native/cdp/client_frames.hpp"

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

}  // namespace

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
