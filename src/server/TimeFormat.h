#ifndef TARVEX_SERVER_TIMEFORMAT_H
#define TARVEX_SERVER_TIMEFORMAT_H

#include <ctime>
#include <string>

// Time texts of the log and the activity logs.
class TimeFormat {
public:
    // "YYYYMMDD hh:mm:ss" in local time.
    static std::string timestamp(time_t t);

    // A duration as "hh:mm:ss"; the hours run on past 24 ("25:00:00"), at
    // least two digits.  Negative durations (a clock set back) count as 0.
    static std::string duration(long long seconds);
};

#endif
