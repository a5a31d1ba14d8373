#include "core/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"

// Right after String::tmp, before the configuration, which logs while it is
// built.
Log theLog __attribute__((init_priority(102)));

namespace {

int threadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

// The message with every LF written as "<br>".  Built in a plain byte
// buffer: the log must not move the StringBuffer counters it may report.
std::string foldNewlines(const String* message) {
    const StringBuffer& in = message->getBuffer();
    const char* p = in.data();
    int n = in.length();
    std::string out;
    out.reserve(static_cast<size_t>(n) + 16);
    for (int i = 0; i < n; ++i) {
        if (p[i] == '\n')
            out += "<br>";
        else
            out += p[i];
    }
    return out;
}

// Local time of day; localtime_r keeps threads out of each other's way.
struct tm now() {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

Log::Log() = default;

Log::~Log() {
    // Process exit: the stream is closed by the C library.
    file = nullptr;
}

String* Log::logPath() {
    const char* dir = config.getActiveValue("logDir");
    String* path = String::tmp.append(dir)->append("/")->append("log");
    StringBuffer trimmed(path->getBuffer());
    int n = trimmed.length();
    while (n > 1 && trimmed.data()[n - 1] == '/') --n;
    trimmed.remove(n, trimmed.length());
    String* result = new String(trimmed);
    String::free(path);
    return result;
}

void Log::open(bool toStdout) {
    FILE* f = stdout;
    if (!toStdout) {
        std::unique_ptr<String> path(logPath());
        f = fopen(path->cString(), "a");
    }
    std::lock_guard<std::mutex> guard(mutex);
    // Opened again (tests do): the stream opened before is not lost.
    FILE* old = file;
    if (old != nullptr && old != stdout && old != f) fclose(old);
    file = f;
}

void Log::reopen() {
    FILE* current = file;
    if (current == nullptr || current == stdout) return;
    std::unique_ptr<String> path(logPath());
    std::lock_guard<std::mutex> guard(mutex);
    current = file;
    if (current != nullptr && current != stdout) fclose(current);
    file = fopen(path->cString(), "a");
}

bool Log::tracing(const char* category) const {
    if (config.logLevel > 8) return true;
    const char* d = config.debug;
    return d != nullptr && strstr(d, category) != nullptr;
}

void Log::log(int level, String* message) {
    if (config.logLevel >= level) {
        write(level, message);
    } else {
        delete message;
    }
}

void Log::log(int level, const char* message) {
    if (config.logLevel >= level) write(level, new String(message));
}

namespace {

// note() and detail(): a formatted entry, made only when the configured
// level reaches it; longer texts are cut at 1023 bytes.
__attribute__((format(printf, 3, 0))) void writeFormatted(Log& log, int level,
                                                          const char* format, va_list ap) {
    if (config.logLevel < level) return;
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    log.write(level, new String(text));
}

}  // namespace

void Log::note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    writeFormatted(*this, 3, format, ap);
    va_end(ap);
}

void Log::detail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    writeFormatted(*this, 4, format, ap);
    va_end(ap);
}

void Log::trace(const char* category, String* message) {
    if (!tracing(category)) {
        delete message;
        return;
    }
    String* line = String::tmp.append(category)->append(" ")->append(message);
    delete message;
    write(9, line);
}

void Log::tracef(const char* category, const char* format, ...) {
    if (!tracing(category) || file == nullptr) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    FILE* f;
    {
        std::lock_guard<std::mutex> guard(mutex);
        f = file;
        if (f == nullptr) return;
        struct tm tm = now();
        fprintf(f, "%02d%02d%02d T%05d L* %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                threadId(), text);
        // Flushed under the lock: reopen() may close the stream as soon as
        // the lock is released.
        fflush(f);
    }
}

void Log::write(int level, String* message) {
    std::string text = foldNewlines(message);
    delete message;
    if (file == nullptr) return;
    FILE* f;
    {
        std::lock_guard<std::mutex> guard(mutex);
        f = file;
        if (f == nullptr) return;
        if (lastMessage.length() == static_cast<int>(text.size()) &&
            memcmp(lastMessage.getBuffer().data(), text.data(), text.size()) == 0) {
            ++repeatCount;
            return;
        }
        if (repeatCount > 0) {
            fprintf(f, "repeated %d times\n", repeatCount);
            repeatCount = 0;
        }
        struct tm tm = now();
        fprintf(f, "%02d%02d%02d T%05d L%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                threadId(), level);
        fprintf(f, " %s\n", text.c_str());
        lastMessage.assign(text.c_str());
        fflush(f);
    }
}
