/*
 * Formats times as fixed-width text with zero-padded fields.
 */
#include "server/TimeFormat.h"

#include <cstdio>

std::string TimeFormat::timestamp(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char text[64];
    // struct tm counts years from 1900 and months from 0.
    snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string TimeFormat::duration(long long seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    // 3725 seconds give "01:02:05"; 90000 give "25:00:00".
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
             seconds % 60);
    return text;
}
