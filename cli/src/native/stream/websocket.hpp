#pragma once
// One dashboard WebSocket client: the handshake with its origin check, the
// on-connect snapshot (status, tabs, latest frame), then the feed's messages
// as they come and frames under the client's rate cap and pacing. Its reader
// takes acknowledgements, settings and remote input.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::stream {

enum class Pacing { push, ack };

// Per-client delivery settings: wire keys "maxFps" (0 to 120, 0: no cap) and
// "pacing" ("push" or "ack").
struct ClientConfig {
  std::uint32_t max_fps = 0;
  Pacing pacing = Pacing::push;

  bool operator==(const ClientConfig&) const = default;
};

inline constexpr std::uint32_t kMaxFps = 120;

// Owns a spawned task and aborts it when dropped.
using AbortOnDrop = runtime::TaskHandle;

// The settings after a "config" message; none when it holds neither a usable
// `maxFps` nor a usable `pacing`.
std::optional<ClientConfig> apply_config(const ClientConfig& current, const Json& message);
// The `seq` of an "ack" message when it is a non-negative integer.
std::optional<std::uint64_t> parse_ack_seq(const Json& message);

// The parameters of the input event for a client message.
Json mouse_params(const Json& message);
Json keyboard_params(const Json& message);
Json touch_params(const Json& message);

using SteadyTime = std::chrono::steady_clock::time_point;
// When the next frame may go: now without an earlier frame, else the last
// send plus the cap's interval (none for cap 0).
SteadyTime deadline_from(std::optional<SteadyTime> last_sent, std::uint32_t max_fps, SteadyTime now);

// The request's Origin as the policy reads it: the value when it is plain
// printable ASCII (tabs allowed), else `malformed`.
struct RequestOrigin {
  std::optional<std::string_view> value;
  bool malformed = false;
};
RequestOrigin read_origin(std::optional<std::string_view> header);
// An upgrade's origin passes: well-formed and allowed by the policy for the
// server's `port`.
bool origin_passes(std::optional<std::string_view> header, std::uint16_t port);

// Serves one accepted connection to its end: the handshake, then delivery
// until the client goes or the server shuts down. `feed` was subscribed
// before the handshake; `received` holds what the router already read of the
// upgrade request. A failed handshake is returned as an error.
boost::asio::awaitable<Result<void>> handle_ws_client(boost::asio::ip::tcp::socket socket, Feed::Receiver feed,
                                                      ClientConfig config, StreamParts parts,
                                                      std::string received = {});

}  // namespace corvane::stream
