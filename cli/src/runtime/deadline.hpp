#pragma once
// Deadlines from caller-given milliseconds. The sums saturate at the clock's
// last time point instead of wrapping, so a huge time-out waits for ever
// rather than passing at once.

#include <chrono>
#include <cstdint>

namespace corvane::runtime {

using SteadyClock = std::chrono::steady_clock;

// `ms` as a clock duration, at most the clock's longest.
constexpr SteadyClock::duration saturating_ms(std::uint64_t ms) {
  using Duration = SteadyClock::duration;
  constexpr auto longest = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(Duration::max()).count());
  if (ms >= longest) return Duration::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// `from` plus `ms`, or the clock's last time point when that lies beyond it.
constexpr SteadyClock::time_point deadline_after(std::uint64_t ms, SteadyClock::time_point from) {
  const SteadyClock::duration step = saturating_ms(ms);
  if (from.time_since_epoch().count() >= 0 && step > SteadyClock::time_point::max() - from)
    return SteadyClock::time_point::max();
  return from + step;
}

inline SteadyClock::time_point deadline_after(std::uint64_t ms) { return deadline_after(ms, SteadyClock::now()); }

}  // namespace corvane::runtime
