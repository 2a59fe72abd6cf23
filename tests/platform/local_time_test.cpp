/*
 * Checks that LocalOffsetFromUtc gives the local zone's offset east of UTC as a fraction of a day,
 * for the current moment and for a given instant. Each case sets TZ through ScopedTimeZone. The
 * cases cover fixed zones, daylight saving in both hemispheres, a TZ change made without tzset,
 * and an instant too large to convert, which must raise EIdFailedToRetreiveTimeZoneInfo with its
 * fixed message.
 */
#include "platform/local_time.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace kvmail {
namespace {

// One hour as a fraction of a day, the unit the offsets are compared in; 5:30 east is 5.5 * kHour.
constexpr double kHour = 1.0 / 24.0;
constexpr std::time_t kJanuary2024 = 1'704'110'400;  // 2024-01-01 12:00:00 UTC
constexpr std::time_t kJuly2024 = 1'720'008'000;     // 2024-07-03 12:00:00 UTC

TEST(LocalTimeTest, FixedZonesGiveTheirOffsetEastOfGreenwich) {
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(), 0.0);
  }
  {
    // POSIX writes offsets west-positive: this zone is 5:30 east.
    ScopedTimeZone zone("<+0530>-5:30");
    EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(), 5.5 * kHour);
  }
  {
    ScopedTimeZone zone("<-0330>3:30");
    EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(), -3.5 * kHour);
  }
}

TEST(LocalTimeTest, DaylightSavingTimeCountsWhenInEffect) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // In this zone January falls outside the M3.2.0 to M11.1.0 rule, so standard time applies (-5
  // hours); July falls inside it, so daylight time applies (-4 hours).
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(kJanuary2024), -5 * kHour);
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(kJuly2024), -4 * kHour);
  // The southern zone replaces TZ while the first guard is still alive. There January is summer,
  // giving AEDT at +11 hours, and July is standard time at +10.
  ScopedTimeZone south("AEST-10AEDT,M10.1.0,M4.1.0/3");
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(kJanuary2024), 11 * kHour);
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(kJuly2024), 10 * kHour);
}

TEST(LocalTimeTest, ZoneChangedWhileRunningIsSeenAtOnce) {
  ScopedTimeZone first("<+02>-2");
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(), 2 * kHour);
  setenv("TZ", "<+07>-7", 1);  // without tzset: the call must read it itself
  EXPECT_DOUBLE_EQ(LocalOffsetFromUtc(), 7 * kHour);
}

TEST(LocalTimeTest, InstantTheSystemCannotConvertRaises) {
  ScopedTimeZone zone("UTC0");
  try {
    // The largest time_t is beyond what the system can turn into local time, so the call must
    // throw instead of returning.
    LocalOffsetFromUtc(std::numeric_limits<std::time_t>::max());
    FAIL() << "no exception";
  } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
    EXPECT_STREQ(e.what(), "Failed attempting to retrieve time zone information.");
  }
}

}  // namespace
}  // namespace kvmail
