#include "core/LineReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Exception.h"
#include "core/InputStream.h"

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\b'; }

}  // namespace

LineReader::LineReader(int fd_) : fd(fd_) { line[0] = 0; }

int LineReader::find() {
    for (int i = scan; i < len; ++i)
        if (isLineEnd(buf[i])) {
            scan = i;
            return i;
        }
    scan = len;
    return -1;
}

void LineReader::consume(int n) {
    std::memmove(buf, buf + n, len - n);
    len -= n;
    scan = 0;
}

void LineReader::append(int n) {
    std::memcpy(line + lineLen, buf, n);
    line[lineLen + n] = 0;
}

// Reads until a line end is buffered, the buffer is full or the output has
// ended; returns the index of the line end or -1.
int LineReader::fill(int timeoutSeconds) {
    for (;;) {
        if (swallowLF && len > 0) {
            swallowLF = false;
            if (buf[0] == '\n') consume(1);
        }
        int end = find();
        if (end >= 0 || len == kSize || eof) return end;
        if (timeoutSeconds > 0 && waitReadable(fd, std::min(timeoutSeconds, 1000000) * 1000) == 0)
            throw new Exception("timeout");
        ssize_t n = ::read(fd, buf + len, kSize - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Someone made the descriptor non-blocking: wait instead (with a
            // timeout the wait at the top of the loop does it).
            if (timeoutSeconds <= 0) waitReadable(fd, -1);
            continue;
        }
        if (n <= 0)
            eof = true;  // a read error ends the output as well
        else
            len += static_cast<int>(n);
    }
}

const char* LineReader::next(int timeoutSeconds) {
    for (;;) {
        int end = fill(timeoutSeconds);
        if (len == 0) return nullptr;
        int n = end >= 0 ? end : len;

        // A line continued after backspaces must still fit: hand out the full
        // line and go on with the rest as a new line.
        int room = kSize - lineLen;
        if (n > room) {
            append(room);
            lineLen = 0;
            consume(room);
            return line;
        }

        if (end >= 0 && buf[end] == '\b') {
            int used = n;
            if (n > 0) {
                append(n);
                lineLen += n;
            }
            while (used < len && buf[used] == '\b') {
                if (lineLen > 0) --lineLen;
                ++used;
            }
            consume(used);
            // Backspaces with nothing before them only move the position
            // back; they make no line of their own.
            if (n > 0) return line;
            continue;
        }

        append(n);
        lineLen = 0;
        int used = n;
        if (end >= 0) {
            ++used;
            if (used < len && buf[used] == '\n')
                ++used;
            else if (used == len)
                swallowLF = true;
        }
        consume(used);
        return line;
    }
}

bool LineReader::hasLine() const {
    int i = 0;
    if (swallowLF && len > 0 && buf[0] == '\n') i = 1;
    while (i < len && buf[i] == '\b') ++i;
    for (int j = i; j < len; ++j)
        if (isLineEnd(buf[j])) return true;
    if (len == kSize && i == 0) return true;
    return eof && len > i;
}
