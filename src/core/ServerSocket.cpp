/*
 * Turns a port number into a listening socket and hands out the connections made to it. The
 * constructor does the whole setup in order (address, socket, option, bind with retries, listen),
 * so a constructed object is ready for accept(). Failures are thrown as Exception pointers; the fd
 * member exists before the constructor body runs, so such a throw destroys it too.
 */
#include "core/ServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Exception.h"
#include "core/Log.h"

int ServerSocket::bindAttempts = 600;
int ServerSocket::bindRetryMilliseconds = 1000;

ServerSocket::ServerSocket(int port_, const char* address) : port(port_) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr && inet_pton(AF_INET, address, &local.sin_addr) != 1)
        throw new Exception("invalid bind address %s", address);

    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw new Exception("socket() failed");

    // Has to be set before bind(), where the option takes effect. A failure is only logged, since
    // binding may still succeed.
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        theLog.log(1, "SO_REUSEADDR activated");
    } else {
        // Saved first, because building the message allocates and could change errno.
        int e = errno;
        theLog.log(1, String::tmp.append("set SO_REUSEADDR: errno = ")
                          ->append(e)
                          ->append(" <")
                          ->append(strerror(e))
                          ->append(">"));
    }

    int attempt = 1;
    while (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // The last failed attempt throws without sleeping: 600 attempts make 599 pauses of 1000
        // ms, just under ten minutes. Every bind() error is retried, not only a port in use.
        if (attempt >= bindAttempts) throw new Exception("cannot bind socket to port %d", port);
        ++attempt;
        std::this_thread::sleep_for(std::chrono::milliseconds(bindRetryMilliseconds));
    }

    if (::listen(fd.get(), 5) != 0) throw new Exception("listen() failed");

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // With port 0 the kernel chose the number, so it is read back for getPort().
    if (port == 0 && ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(bound.sin_port);
}

ServerSocket::~ServerSocket() = default;

Socket* ServerSocket::accept() {
    for (;;) {
        int connection = ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return new Socket(connection);
        // A connection reset before it was taken is not a failure of the port.
        if (errno != EINTR && errno != ECONNABORTED) break;
    }
    throw new Exception("accept() failed on port %d", port);
}
