#include "core/PrintWriter.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Exception.h"
#include "core/Log.h"

int PrintWriter::timeoutSeconds = 60;

PrintWriter::PrintWriter(int descriptor) {
    fd = dup(descriptor);
    if (fd < 0) {
        int e = errno;
        throw new Exception("PrintWriter::PrintWriter: dup %d %s", e, strerror(e));
    }
}

PrintWriter::PrintWriter(PrintWriter&& other) noexcept : fd(other.fd), notSocket(other.notSocket) {
    other.fd = -1;
}

PrintWriter& PrintWriter::operator=(PrintWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd = other.fd;
        notSocket = other.notSocket;
        other.fd = -1;
    }
    return *this;
}

PrintWriter::~PrintWriter() {
    close();
}

void PrintWriter::close() {
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

void PrintWriter::write(const char* data, int offset, int length) {
    while (length > 0) {
        for (;;) {
            // poll rather than select: an fd_set has no room for descriptor
            // numbers from FD_SETSIZE on, which a busy server reaches.
            struct pollfd writable = {fd, POLLOUT, 0};
            int r = poll(&writable, 1, timeoutSeconds * 1000);
            // A descriptor that is not open fails the wait, as select does.
            if (r > 0 && (writable.revents & POLLNVAL) != 0) {
                r = -1;
                errno = EBADF;
            }
            if (r > 0) break;
            if (r == 0) throw new Exception("timeout");
            if (errno == EINTR) continue;
            int e = errno;
            theLog.trace("PrintWriter::write", String::tmp.append("select: errno = ")
                                                   ->append(e)->append(" <")
                                                   ->append(strerror(e))->append(">"));
            break;
        }
        // A blocking write of the whole rest would wait for the peer without
        // any limit; write what fits now and wait again for the rest.
        ssize_t n;
        do {
            n = sendSome(data + offset, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            int e = errno;
            theLog.trace("PrintWriter::write", String::tmp.append("write: errno = ")
                                                   ->append(e)->append(" <")
                                                   ->append(strerror(e))->append(">"));
            return;
        }
        if (n == 0) return;
        length -= static_cast<int>(n);
        offset += static_cast<int>(n);
    }
}

long PrintWriter::sendSome(const char* data, int length) {
    if (!notSocket) {
        ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0 || errno != ENOTSOCK) return n;
        notSocket = true;
    }
    // Pipes and files: PIPE_BUF bytes never block once select said writable.
    return ::write(fd, data, static_cast<size_t>(length < PIPE_BUF ? length : PIPE_BUF));
}

void PrintWriter::print(const char* text) {
    write(text, 0, static_cast<int>(strlen(text)));
}

void PrintWriter::print(const String& text) {
    std::vector<char> bytes(text.getBuffer().data(),
                            text.getBuffer().data() + text.length());
    write(bytes.data(), 0, static_cast<int>(bytes.size()));
}

void PrintWriter::print(const StringBuffer& text) {
    std::vector<char> bytes(text.data(), text.data() + text.length());
    write(bytes.data(), 0, static_cast<int>(bytes.size()));
}
