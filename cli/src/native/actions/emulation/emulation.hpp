#pragma once
// Emulation commands: viewport, device, geolocation, timezone, locale,
// set_media, permissions, user_agent. Overrides go to the active page; the
// user agent, media, time zone, locale and geolocation are also recorded in
// the session setup (once the browser accepted them) for tabs opened later.
// The permission grant applies to the whole browser and is not recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_viewport(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_device(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_geolocation(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_timezone(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_locale(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_set_media(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_permissions(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_user_agent(DaemonState& state, const Json& command);

// The string elements of a JSON array, in order; other elements skipped.
std::vector<std::string> collect_string_items(const Json& array);

// A JSON integer within signed 64 bits, kept as its low 32 bits; anything
// else (a fraction, a larger number, another type, absent) gives nothing.
std::optional<std::int32_t> integer_as_int32(const Json* value);

// The media features of `set_media`: colorScheme, reducedMotion, then the
// members of `features` in key order (a value that is not text as "").
std::vector<std::pair<std::string, std::string>> media_features(const Json& command);

}  // namespace corvane::actions
