/*
 * Reads bytes through one buffer in which count marks the end of the valid data, pos the next byte
 * and markPos the start of what must be kept. mark reserves room, read refills without losing
 * marked bytes, and reset moves pos back. The waiting functions poll the descriptor alone, so
 * available looks at the buffer first.
 */
#include "core/InputStream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
const int kMaxMark = 1 << 26;
}  // namespace

// poll rather than select: descriptors above FD_SETSIZE are common in a
// daemon with many connections and child pipes.
int waitReadable(int fd, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps repeated signals from prolonging the wait: interrupted after 300 of
    // 1000 ms, poll resumes with about 700.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    int wait = milliseconds;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r >= 0) return r;
        if (errno != EINTR) return -1;
        if (milliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

int waitForInput(FILE* stream, int seconds) {
    if (seconds < 0) seconds = 0;
    // The cap keeps the product at 1000000000, within a 32-bit int.
    if (seconds > 1000000) seconds = 1000000;
    return waitReadable(fileno(stream), seconds * 1000);
}

InputStream::InputStream(int fd_, int capacity_)
    : fd(fd_), buf(new unsigned char[capacity_ > 0 ? capacity_ : 4096]),
      capacity(capacity_ > 0 ? capacity_ : 4096) {}

InputStream::~InputStream() = default;

int InputStream::read() {
    if (pos < count) return buf[pos++];

    // Without a live mark the whole buffer can be reused.
    if (markPos < 0 || pos - markPos > markLimit) {
        count = pos = 0;
        markPos = -1;
    } else if (markPos > 0) {
        // Slides the marked bytes to the front to make room: with markPos 4000 and pos and count
        // 4096, 96 bytes move and both become 96.
        std::memmove(buf.get(), buf.get() + markPos, count - markPos);
        count -= markPos;
        pos -= markPos;
        markPos = 0;
    }

    if (count >= capacity) return -1;
    // Only a timeout ends here; a failed wait goes on to the read.
    if (readTimeoutMs > 0 && waitReadable(fd, readTimeoutMs) == 0) return -1;
    ssize_t n;
    do {
        n = ::read(fd, buf.get() + count, capacity - count);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    count += static_cast<int>(n);
    return buf[pos++];
}

void InputStream::mark(int readLimit) {
    if (readLimit < 0) readLimit = 0;
    if (readLimit > kMaxMark) readLimit = kMaxMark;  // keeps readLimit + 1024 in range
    if (readLimit + 1024 > capacity) {
        int grown = readLimit + 1024;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
        // Copying from index 0 keeps pos valid in the larger buffer.
        std::memcpy(bigger.get(), buf.get(), count);
        buf = std::move(bigger);
        capacity = grown;
    }
    markPos = pos;
    markLimit = readLimit;
}

int InputStream::reset() {
    if (markPos < 0) return 0;
    int n = pos - markPos;
    if (n > markLimit)
        markPos = -1;
    else
        pos = markPos;
    return n;
}

int InputStream::available(int milliseconds) {
    if (pos < count) return 1;
    return waitReadable(fd, milliseconds < 0 ? 0 : milliseconds) == 0 ? 0 : 1;
}
