#ifndef TARVEX_CORE_SERVERSOCKET_H
#define TARVEX_CORE_SERVERSOCKET_H

#include "core/Socket.h"
#include "core/UniqueFd.h"

// A listening IPv4 TCP socket that insists on getting its port: binding is
// retried once a second (bindAttempts times in all, ten minutes by default)
// so that a restarted daemon waits for the old connections of the port to
// time out.  Owns the listening descriptor and closes it when destroyed.
// Descriptors are close-on-exec, so child processes never inherit the
// port or accepted connections.
class ServerSocket {
public:
    // Binds `address` (dotted decimal; null: every interface) and `port`
    // (low 16 bits; 0 picks a free port, see getPort) and listens with a
    // backlog of 5.  Throws Exception* "socket() failed",
    // "cannot bind socket to port <port>", "listen() failed" or
    // "invalid bind address <address>".
    explicit ServerSocket(int port, const char* address = nullptr);
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;
    ~ServerSocket();

    // Blocks until the next connection; the new Socket belongs to the
    // caller.  Throws Exception* "accept() failed on port <port>".
    Socket* accept();

    // The port actually bound (the chosen one when constructed with 0).
    int getPort() const { return port; }
    int getFd() const { return fd.get(); }

    // Number of bind attempts and the pause between them; only tests
    // change them.
    static int bindAttempts;
    static int bindRetryMilliseconds;

private:
    int port;
    UniqueFd fd;
};

#endif
