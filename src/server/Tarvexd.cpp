/*
 * Serves one accepted connection on its own thread, picking the protocol by whether the peer
 * speaks first, and turns the exceptions it catches into log lines.
 */
#include "server/Tarvexd.h"

#include <exception>
#include <memory>

#include "burn/ServerPlus.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "web/HTTPServer.h"

Tarvexd::Tarvexd(Socket* s) : socket(s) {}

Tarvexd::~Tarvexd() { delete socket; }

void Tarvexd::run() {
    try {
        if (socket->getInputStream()->available(silenceMilliseconds)) {
            HTTPServer server(socket);
            server.run();
        } else {
            // Only the descriptor is passed on; this object keeps the Socket, which has to stay
            // alive until the handler returns.
            ServerPlus handler(socket->getFd());
            handler.run();
        }
    } catch (const char* message) {
        theLog.log(1, String::tmp.append("Catched: ")->append(message));
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        theLog.log(1, String::tmp.append("Exception: ")->append(&owned->message));
    } catch (const std::exception& e) {
        theLog.log(1, String::tmp.append("Exception: ")->append(e.what()));
    }
    theLog.trace("threads", new String("terminated"));
}
