/*
 * Gathers the bytes of a non-blocking pipe in line_ and passes each finished line to the log.
 * attach() comes first; drain() and drainUntilEnd() then feed logLine(). End of stream or a read
 * error leads to detach(), which sets fd_ to -1 and so stops both loops.
 */
#include "audio/DecoderMessages.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/Log.h"
#include "core/String.h"

void DecoderMessages::attach(int descriptor, int pid) {
    fd_ = descriptor;
    pid_ = pid;
    len_ = 0;
    if (fd_ < 0) return;
    int flags = fcntl(fd_, F_GETFL);
    if (flags != -1) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void DecoderMessages::drain() {
    // At most 16 reads of 512 bytes, 8192 bytes a call, so a steady writer cannot hold the caller
    // here.
    for (int reads = 0; fd_ >= 0 && reads < 16; ++reads) {
        char buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            detach();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' || buf[i] == '\r') {
                logLine();
                continue;
            }
            line_[len_++] = buf[i];
            // One byte stays free for the closing 0, so a longer line is split after 511
            // characters.
            if (len_ == static_cast<int>(sizeof line_) - 1) logLine();
        }
    }
}

void DecoderMessages::drainUntilEnd(long deadline) {
    while (fd_ >= 0) {
        long left = deadline - static_cast<long>(time(nullptr));
        if (left <= 0) break;
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left) * 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        drain();
    }
    detach();
}

void DecoderMessages::detach() {
    logLine();
    fd_ = -1;
}

void DecoderMessages::logLine() {
    if (len_ == 0) return;
    line_[len_] = 0;
    len_ = 0;
    char prefix[16];
    snprintf(prefix, sizeof prefix, "S%05d ", pid_);
    theLog.log(5, String::tmp.append(prefix)->append(line_));
}
