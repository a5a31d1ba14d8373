// Moves a track's bytes from its input to the medium the way a drive with a
// fifo does: input is read into a ring buffer as fast as it comes, and the
// medium takes it out at the drive's rate, so the fill level shows whether
// the input keeps up.
#ifndef TARVEX_VDRIVE_MEDIUM_WRITER_H
#define TARVEX_VDRIVE_MEDIUM_WRITER_H

#include <cstdint>
#include <functional>
#include <vector>

namespace vdrive {

struct CopyResult {
    int64_t bytes = 0;        // bytes that reached the medium (or were dropped)
    bool inputEnded = false;  // the input ended before the limit
    bool failed = false;      // the injected write failure struck
    bool stopped = false;     // a stop was requested
    int error = 0;            // errno of a failed read or write, 0 if none
};

class MediumWriter {
public:
    // `inFd` stays owned by the caller.
    MediumWriter(int inFd, size_t fifoBytes);

    // Reads until the fifo is full, the input ends or `limit` bytes (-1: no
    // limit) are buffered: a drive starts its laser only with a full fifo.
    void prefill(int64_t limit);

    // Copies up to `limit` bytes (-1: until the input ends) to `outFd` at
    // `offset` (outFd -1 drops the bytes, as a simulated write does), at most
    // `bytesPerSecond` (0: unlimited).  After `failAfter` bytes (-1: never)
    // the copy stops as failed.  `progress(done, fifoPercent)` is called each
    // time another MiB is done.
    CopyResult copy(int outFd, int64_t offset, int64_t limit, double bytesPerSecond,
                    int64_t failAfter, const std::function<void(int64_t, int)>& progress);

    int fifoPercent() const;

private:
    // Waits up to timeoutMs (-1: forever) for input and reads what fits.
    bool readSome(int timeoutMs, int64_t wanted);

    int inFd_;
    std::vector<char> ring_;
    size_t head_ = 0;  // first buffered byte
    size_t used_ = 0;
    int64_t received_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_MEDIUM_WRITER_H
