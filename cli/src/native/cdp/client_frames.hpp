#pragma once
// Incoming frames: how the reader routes them, how a waiting command reads its
// reply, and the repair and salvage of frames that do not read as a CdpMessage.
//
// Plain functions of the frame's bytes, so that they can be driven directly.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "cli/src/native/cdp/wire.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::cdp {

// Replaces every \uXXXX escape of an unpaired UTF-16 surrogate by U+FFFD
// (written as its UTF-8 bytes). Nothing when no replacement was made.
std::optional<std::string> sanitize_lone_surrogates(std::string_view text);

// The `id` of a frame that is a well-formed envelope apart from its other
// members' contents; nothing when it cannot be read or is 0.
std::optional<std::uint64_t> extract_command_id(std::string_view text);

// Reads a reply frame whole, its result straight into the record its command
// wants, while the frame is routed (one pass over the text instead of a
// routing pass and a reading pass). True, with the record in `out`, only when
// the frame reads as a reply with that id, a result and no error; anything
// else (false) leaves the frame to the usual routing and reading, so the
// outcome is the same either way.
using ReplyReader = bool (*)(std::string_view text, std::uint64_t id, std::shared_ptr<void>& out);

// A reply frame as the command waiting for its id receives it.
struct ReplyFrame {
  std::string text;
  // The envelope read with no `error`; `result` is where its result lies
  // (empty when it has none or null).
  bool plain = false;
  json::Span result;
  // The result already read by `read_by` (then `text` and `result` are empty).
  std::shared_ptr<void> value;
  ReplyReader read_by = nullptr;
};

// The reply its command expects, with the reader of its record.
struct ExpectedReply {
  std::uint64_t id = 0;
  ReplyReader read = nullptr;
};

// One incoming frame sorted by the reader: a reply for the command with its
// id (also a frame that does not read but whose id can be salvaged), an
// event, or nothing of use.
struct RoutedFrame {
  enum class Kind { Reply, Event, Other };
  Kind kind = Kind::Other;
  std::uint64_t id = 0;
  ReplyFrame reply;
  CdpEvent event;
};

// Sorts a frame reading only its envelope; a reply's result is left for its
// command, or read at once by the expected reply's reader when the frame is
// that reply. The outcome is the one the full reading of the frame as a
// CdpMessage (with lone-surrogate repair and id salvage) gives.
// A reply keeps a copy of the text; an event keeps only what it read.
RoutedFrame route_frame(std::string_view text, std::optional<ExpectedReply> expected = std::nullopt);

// The id of a frame that begins `{"id":N,` (as the browser writes replies);
// only a hint for finding the reader of the waiting command.
std::optional<std::uint64_t> leading_reply_id(std::string_view text);

// Why a reply gives no value: the browser's error (or "Malformed CDP
// response: {}"), or the result not reading as the wanted record.
struct ReplyFailure {
  enum class Kind { Error, Deserialize };
  Kind kind = Kind::Error;
  std::string message;
};

// The reply's result value exactly as the full reading gives it: the error
// when it has one, else the result (null when absent); a frame that does not
// read fails with "Malformed CDP response: {}".
std::expected<Json, std::string> read_reply_value(std::string_view text);

// The ReplyReader of R. Everything it skips is checked as strictly as what it
// keeps, and what it keeps is what the routing keeps, so a frame it reads
// routes as a plain reply whose result reads as the same R.
template <class R>
bool read_reply_record(std::string_view text, std::uint64_t id, std::shared_ptr<void>& out) {
  auto reply = json::from_text<Envelope<R, json::Ignored>>(text, json::Skip::full);
  if (!reply || reply->id != id || !reply->result || reply->error) return false;
  out = std::make_shared<R>(std::move(*reply->result));
  return true;
}

// A result value read as R (or kept as Json), as the full reading does.
template <class R>
std::expected<R, ReplyFailure> read_result_value(Json&& value) {
  if constexpr (std::is_same_v<R, Json>) {
    return std::move(value);
  } else {
    auto read = json::from_json<R>(std::move(value));
    if (!read) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Deserialize, std::move(read.error())});
    return std::move(*read);
  }
}

// The reply's result read as R (or kept as Json). A result read while the
// frame was routed is taken as it is (one read as a generic value reads on
// from it); a frame that reads at once is read straight into R; anything
// else takes the full reading, so the outcome and its texts are the same
// either way.
template <class R>
std::expected<R, ReplyFailure> read_reply(ReplyFrame&& frame) {
  if (frame.value) {
    if (frame.read_by == &read_reply_record<R>) return std::move(*std::static_pointer_cast<R>(frame.value));
    if (frame.read_by == &read_reply_record<Json>)
      return read_result_value<R>(std::move(*std::static_pointer_cast<Json>(frame.value)));
  }
  if (frame.plain) {
    if (frame.result.end > frame.result.begin) {
      auto text = std::string_view(frame.text).substr(frame.result.begin, frame.result.end - frame.result.begin);
      if (auto direct = json::from_text<R>(text, json::Skip::full)) return std::move(*direct);
    } else if constexpr (std::is_same_v<R, Json>) {
      return Json(nullptr);
    }
  }
  auto value = read_reply_value(frame.text);
  if (!value) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Error, std::move(value.error())});
  return read_result_value<R>(std::move(*value));
}

}  // namespace corvane::cdp
