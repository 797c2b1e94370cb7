#pragma once
// The time limits of the tests are safety nets, not measurements: each one
// is stretched by CORVANE_TEST_TIME_SCALE (a number from 1 to 100; 1 when
// unset or unreadable), which the scripts raise on a small or loaded
// machine. tests/python/conftest.py reads the same setting.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace corvane::testing {

inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("CORVANE_TEST_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 1 && value <= 100 ? value : 1.0;
  }();
  return scale;
}

// `limit` times the scale.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const double millis = std::chrono::duration<double, std::milli>(limit).count() * time_scale();
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

// Polls `done` every 10 ms until it holds or `limit` (scaled) passes.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace corvane::testing
