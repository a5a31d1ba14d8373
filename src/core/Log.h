#ifndef TARVEX_CORE_LOG_H
#define TARVEX_CORE_LOG_H

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/String.h"

// The process-wide log, theLog.  One entry per line:
//
//     142305 T01234 L3 cdrecord success
//
// (local time of day, kernel thread id, level).  Newlines inside a message
// are written as "<br>"; a run of identical entries is folded into one entry
// and a "repeated N times" line written before the next different entry.
//
// String* arguments are taken over and deleted whether or not anything is
// written.  Levels and trace categories are read from the configuration
// (logLevel, debug) on every call.  mutex guards lastMessage, repeatCount and
// every write to file; the stream is flushed after each entry.
class Log {
public:
    Log();
    ~Log();

    // toStdout: write to standard output; otherwise append to logDir + "/log".
    void open(bool toStdout);
    // Closes and reopens the log file (log rotation); nothing for stdout.
    void reopen();

    void log(int level, String* message);
    void log(int level, const char* message);
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void detail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void trace(const char* category, String* message);
    void tracef(const char* category, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Unconditional writer behind log, note, detail and trace.
    void write(int level, String* message);

    // True when trace lines of the category are written.
    bool tracing(const char* category) const;
    bool isOpen() const { return file != nullptr; }

private:
    static String* logPath();

    std::mutex mutex;
    int repeatCount = 0;
    String lastMessage;
    // Read without the lock for the cheap "is logging off" test.
    std::atomic<FILE*> file{nullptr};
};

extern Log theLog;

#endif
