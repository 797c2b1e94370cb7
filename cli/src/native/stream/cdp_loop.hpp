#pragma once
// The stream server's protocol event loop: while a dashboard client is
// connected and the engine has bound a protocol client, it starts the page's
// screencast, acknowledges and publishes its frames, announces main-frame
// addresses and forwards console messages and page errors. It ends only the
// screencast it started itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/stream/stream_server.hpp"

namespace corvane::stream {

// Sequence numbers of frames, shared by every stream server of the process;
// the first frame gets 1.
inline std::atomic<std::uint64_t> FRAME_SEQ{0};

// The task body; ends after the shutdown signal.
boost::asio::awaitable<void> cdp_event_loop(StreamParts parts);

// Expected absent: false. Expected empty: true for an absent or empty actual
// id. Otherwise the ids are equal.
bool session_matches(const std::optional<std::string>& expected, const std::optional<std::string>& actual);

// `frameTree.frame.id` of a "Page.getFrameTree" reply.
std::optional<std::string> main_frame_id(const Json& reply);

// The frame metadata's `timestamp` (seconds) in whole milliseconds; 0 when
// it is missing, not a number or not positive.
std::uint64_t frame_timestamp_ms(const Json* metadata);

// The "frame" message of one screencast frame at the binding's size.
std::string frame_message(const std::string& data, const Json* metadata, std::uint64_t seq, std::uint32_t width,
                          std::uint32_t height);

// Sets the `url` of the active tabs and sends {"type": "url", ...}, when the
// event's session is the bound one.
boost::asio::awaitable<void> publish_url(const StreamParts& parts, std::string url,
                                         std::optional<std::string> event_session);

// The session's main frame id after `delay`, asked within one second; never
// finishes when not `enabled`.
boost::asio::awaitable<std::optional<std::string>> seed_main_frame_id(std::shared_ptr<cdp::CdpClient> client,
                                                                      std::optional<std::string> session,
                                                                      std::chrono::milliseconds delay, bool enabled);

// Moves what the receiver holds now into the queue, screencast frames
// dropped.
void preserve_queued_non_frame_events(cdp::EventSubscription& receiver, std::deque<cdp::SharedEvent>& queue);

}  // namespace corvane::stream
