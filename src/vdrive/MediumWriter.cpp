/*
 * Paces a copy from an input descriptor to a medium in a single thread, using the time until the
 * next chunk is due to refill a ring buffer. prefill() may run first; copy() then drains what it
 * buffered and goes on reading. Both go through readSome(), which records end of input in eof_ and
 * a read error in error_.
 */
#include "MediumWriter.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int64_t kMiB = 1024 * 1024;

}  // namespace

// At least one chunk is allocated, so the divisions by ring_.size() cannot hit zero.
MediumWriter::MediumWriter(int inFd, size_t fifoBytes)
    : inFd_(inFd), ring_(std::max<size_t>(fifoBytes, kChunk)) {}

int MediumWriter::fifoPercent() const {
    return static_cast<int>(used_ * 100 / ring_.size());
}

// True means bytes were added; false covers timeout, interruption, end and error alike. `wanted`
// bounds the total received, not this one read.
bool MediumWriter::readSome(int timeoutMs, int64_t wanted) {
    if (eof_ || used_ == ring_.size() || (wanted >= 0 && received_ >= wanted)) {
        // Nothing can be read: the wait is only the medium's pace.
        if (timeoutMs > 0) {
            struct timespec ts = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
    struct pollfd p = {inFd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0) return false;  // timeout or EINTR: the caller looks again
    size_t tail = (head_ + used_) % ring_.size();
    // A read must not wrap. With a ring of 65536, head 10000 and 40000 used, tail is 50000: 25536
    // bytes are free but 15536 are read, and the next call starts at index 0.
    size_t room = std::min(ring_.size() - used_, ring_.size() - tail);
    if (wanted >= 0) room = static_cast<size_t>(std::min<int64_t>(room, wanted - received_));
    ssize_t n = read(inFd_, ring_.data() + tail, room);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        error_ = errno;
        // An error also counts as the end, so copy() still drains the buffered bytes before it
        // reports error_.
        eof_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    used_ += static_cast<size_t>(n);
    received_ += n;
    return true;
}

void MediumWriter::prefill(int64_t limit) {
    while (!stopRequested && !eof_ && used_ < ring_.size() && (limit < 0 || received_ < limit))
        readSome(200, limit);
}

CopyResult MediumWriter::copy(int outFd, int64_t offset, int64_t limit, double bytesPerSecond,
                              int64_t failAfter,
                              const std::function<void(int64_t, int)>& progress) {
    CopyResult res;
    double start = monotonicSeconds();
    int64_t nextReport = kMiB;
    while (limit < 0 || res.bytes < limit) {
        if (stopRequested) {
            res.stopped = true;
            break;
        }
        if (failAfter >= 0 && res.bytes >= failAfter) {
            res.failed = true;
            break;
        }
        // When will the medium take the next chunk?
        double due = bytesPerSecond > 0 ? start + res.bytes / bytesPerSecond : 0;
        // Due times count from the start, so delays do not add up: at 2097152 bytes per second,
        // the chunk after 1048576 bytes is due at 0.5 s.
        double wait = due - monotonicSeconds();
        if (used_ == 0) {
            if (eof_) {
                res.inputEnded = true;
                break;
            }
            readSome(200, limit);
            continue;
        }
        if (wait > 0) {
            // The extra millisecond makes up for the truncation; a wait of 0.0004 s would
            // otherwise become a zero timeout and spin.
            readSome(static_cast<int>(wait * 1000) + 1, limit);
            continue;
        }
        readSome(0, limit);
        size_t n = std::min({used_, kChunk, ring_.size() - head_});
        if (limit >= 0) n = static_cast<size_t>(std::min<int64_t>(n, limit - res.bytes));
        if (failAfter >= 0) n = static_cast<size_t>(std::min<int64_t>(n, failAfter - res.bytes));
        if (outFd >= 0) {
            ssize_t w = pwrite(outFd, ring_.data() + head_, n, offset + res.bytes);
            if (w < 0) {
                if (errno == EINTR) continue;
                res.error = errno;
                break;
            }
            // After a short write the rest stays in the ring and goes out next round at the
            // matching offset.
            n = static_cast<size_t>(w);
        }
        head_ = (head_ + n) % ring_.size();
        used_ -= n;
        res.bytes += static_cast<int64_t>(n);
        while (res.bytes >= nextReport) {
            if (progress) progress(nextReport, fifoPercent());
            nextReport += kMiB;
        }
    }
    if (error_ && !res.error) res.error = error_;
    return res;
}

}  // namespace vdrive
