#ifndef TARVEX_CORE_SOCKET_H
#define TARVEX_CORE_SOCKET_H

#include <memory>

#include "core/InputStream.h"
#include "core/String.h"

// One accepted TCP connection.  Owns its descriptor and the buffered input
// stream on it.  Destroying the Socket is the end of the connection: it
// half-closes the sending direction, then reads and drops what the peer
// still sends until the peer closes or stays silent for drainSeconds, and
// only then closes the descriptor, so that everything written before is
// delivered instead of being cut off by a reset.  Used by one thread.
//
// Whoever needs a stdio stream on the connection must open it on a dup() of
// getFd(): the Socket closes its descriptor exactly once, in its destructor.
class Socket {
public:
    // Takes the connected descriptor over.
    explicit Socket(int fd);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int getFd() const { return fd; }
    InputStream* getInputStream() { return in.get(); }

    // The peer's IPv4 address in dotted decimal; "unknown" until a lookup
    // has succeeded (a failed lookup returns the previous value).
    const String& getPeerAddress();

    // Longest silence of the peer the destructor waits for (10 s).
    static int drainSeconds;
    // Upper bound of the whole drain (60 s), so that a peer that keeps
    // sending cannot hold the connection's thread for ever.
    static int drainLimitSeconds;

private:
    int fd;
    std::unique_ptr<InputStream> in;
    String peer;
};

#endif
