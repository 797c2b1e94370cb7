#pragma once
// What the browser is asked to keep of response bodies for a later
// "Network.getResponseBody": the parameters of "Network.enable" and
// "Network.configureDurableMessages", in all and per resource.

#include <cstdint>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

inline constexpr std::int64_t kMaxTotalBufferSize = 100'000'000;
inline constexpr std::int64_t kMaxResourceBufferSize = 10'000'000;

inline json::Json response_buffer_limits() {
  return json::Json{{"maxTotalBufferSize", kMaxTotalBufferSize}, {"maxResourceBufferSize", kMaxResourceBufferSize}};
}

}  // namespace corvane::actions
