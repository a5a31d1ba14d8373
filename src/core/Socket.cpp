/*
 * Wraps a connected descriptor for reading and ends the connection in its destructor, which stops
 * sending, drains input against two time limits and then closes. The input stream is destroyed
 * first, so the drain reads straight from the descriptor.
 */
#include "core/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

int Socket::drainSeconds = 10;
int Socket::drainLimitSeconds = 60;

Socket::Socket(int fd_) : fd(fd_), in(new InputStream(fd_, 4096)), peer("unknown") {}

Socket::~Socket() {
    in.reset();
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);

    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(drainLimitSeconds);
    char junk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) break;
        int wait = drainSeconds * 1000;
        // The wait is cut to what remains of the overall limit: with the defaults, 55 s into the
        // drain left is about 5000, so wait drops from 10000 to 5000 ms.
        if (left < wait) wait = static_cast<int>(left);
        if (waitReadable(fd, wait) <= 0) break;
        ssize_t n;
        do {
            n = ::read(fd, junk, sizeof junk);
        } while (n < 0 && errno == EINTR);
        // 0 means the peer has closed, a negative count a read error; both end the drain.
        if (n <= 0) break;
    }
    ::close(fd);
}

const String& Socket::getPeerAddress() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
        char text[256];
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) peer.assign(text);
    }
    return peer;
}
