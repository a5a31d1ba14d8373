#ifndef TARVEX_SERVER_TARVEXD_H
#define TARVEX_SERVER_TARVEXD_H

#include "core/Socket.h"
#include "core/Thread.h"

// The thread of one accepted connection.  Created with new by the accept
// loop and started; deletes itself when run() returns, and its Socket with
// it, which ends the connection.
//
// A peer that sends something within silenceMilliseconds is handed to the
// web server (which turns a "TVXP" request into a command connection); a
// silent peer is greeted by the command protocol at once.
class Tarvexd : public Thread {
public:
    explicit Tarvexd(Socket* socket);  // takes the socket over
    ~Tarvexd() override;

    void run() override;

    static const int silenceMilliseconds = 10000;

private:
    Socket* socket;
};

#endif
