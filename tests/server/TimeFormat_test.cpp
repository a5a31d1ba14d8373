/*
 * Checks the text TimeFormat makes from second counts: durations from a table, timestamps in a
 * fixed time zone.
 */
#include "server/TimeFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Hours do not wrap at 24, so 25 * 3600 gives "25:00:00"; a negative count reads as zero.
TEST(TimeFormatTest, DurationsLetTheHoursRunOn) {
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {61, "00:01:01"},
        {3600 + 12 * 60 + 41, "01:12:41"},
        {24 * 3600 - 1, "23:59:59"},
        {25 * 3600, "25:00:00"},
        {100 * 3600 + 5, "100:00:05"},
        {-5, "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeFormat::duration(c.seconds), c.text) << c.seconds;
}

TEST(TimeFormatTest, TimestampIsLocalTimeWithTwoDigitFields) {
    // The result depends on the process's time zone, and tzset makes each change of TZ take
    // effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TimeFormat::timestamp(0), "19700101 00:00:00");
    EXPECT_EQ(TimeFormat::timestamp(1069077725), "20031117 14:02:05");
    unsetenv("TZ");
    tzset();
}

}  // namespace
