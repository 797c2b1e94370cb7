/*
 * Checks the conversion of unsigned millisecond time-outs into clock durations and deadlines: sums
 * that fit are exact, and larger ones stop at the clock's maximum instead of wrapping into the
 * past.
 */
#include "cli/src/runtime/deadline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane::runtime {
namespace {

using std::chrono::milliseconds;
using TimePoint = SteadyClock::time_point;

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
// The most milliseconds the clock's duration holds.
const std::uint64_t kLongest = static_cast<std::uint64_t>(
    std::chrono::floor<milliseconds>(SteadyClock::duration::max()).count());

TEST(Deadline, SumsThatFitAreExactAndLargerOnesSaturate) {
  const TimePoint from = SteadyClock::now();
  const TimePoint end = TimePoint::max();
  struct Case {
    std::uint64_t ms;
    bool fits;
  };
  // kLongest fits a duration by itself, but not once it is added to from. The values above
  // kInt64Max would turn negative if they were simply cast to a signed count.
  const Case cases[] = {
      {0, true},          {1, true},         {25'000, true},       {3'600'000, true},
      {kLongest / 2, true}, {kLongest, false}, {kLongest + 1, false}, {kInt64Max, false},
      {kUint64Max, false},  {kUint64Max - 1, false},
  };
  for (const auto& c : cases) {
    const TimePoint deadline = deadline_after(c.ms, from);
    // A sum that had wrapped round would land before its start.
    EXPECT_GE(deadline, from) << c.ms;
    if (c.fits) EXPECT_EQ(deadline, from + milliseconds(c.ms)) << c.ms;
    else EXPECT_EQ(deadline, end) << c.ms;
  }
}

TEST(Deadline, ALaterStartNeverWrapsPastTheEnd) {
  // Close to the clock's end, even a modest time-out saturates.
  const TimePoint late = TimePoint::max() - milliseconds(10);
  // 10 ms are left, so 9 still gives an exact sum, while 11 below is past the end.
  for (std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{9}}) EXPECT_EQ(deadline_after(ms, late), late + milliseconds(ms));
  for (std::uint64_t ms : {std::uint64_t{11}, std::uint64_t{25'000}, kUint64Max})
    EXPECT_EQ(deadline_after(ms, late), TimePoint::max()) << ms;
}

TEST(Deadline, DurationsSaturateAtTheClocksLongest) {
  EXPECT_EQ(saturating_ms(0), SteadyClock::duration::zero());
  EXPECT_EQ(saturating_ms(1500), milliseconds(1500));
  // kLongest is a whole number of milliseconds just under the limit, and it too gives the maximum.
  for (std::uint64_t ms : {kLongest, kInt64Max, kUint64Max}) EXPECT_EQ(saturating_ms(ms), SteadyClock::duration::max()) << ms;
}

}  // namespace
}  // namespace corvane::runtime
