#ifndef TARVEX_WEB_HTTPSERVER_H
#define TARVEX_WEB_HTTPSERVER_H

class Socket;
class InputStream;

// Answers one HTTP request on an accepted connection of the main port.  A
// request whose method is "TVXP" (sent by the client application so that it
// need not wait for the silent-peer greeting) becomes a command-protocol
// connection on the same socket.
//
// The socket stays owned by the caller and must outlive the server.
class HTTPServer {
public:
    explicit HTTPServer(Socket* socket);

    // Reads and answers one request.  Parse errors are thrown to the caller
    // (the connection thread logs them).
    void run();

    // Consumes what is left of the request line after its method word, up to
    // and including the line end (CR, LF or CR LF), waiting at most
    // waitMilliseconds for each byte; at most 1024 bytes are read.
    static void skipRestOfLine(InputStream* in, int waitMilliseconds);

private:
    Socket* socket;
};

#endif
