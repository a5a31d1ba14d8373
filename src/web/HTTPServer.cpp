#include "web/HTTPServer.h"

#include <memory>

#include "burn/ServerPlus.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/PrintWriter.h"
#include "core/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

HTTPServer::HTTPServer(Socket* s) : socket(s) {}

void HTTPServer::skipRestOfLine(InputStream* in, int waitMilliseconds) {
    for (int i = 0; i < 1024; ++i) {
        if (!in->available(waitMilliseconds)) return;
        int c = in->read();
        if (c < 0 || c == '\n') return;
        if (c == '\r') {
            if (in->available(waitMilliseconds)) {
                in->mark(1);
                if (in->read() != '\n') in->reset();
            }
            return;
        }
    }
}

void HTTPServer::run() {
    const int fd = socket->getFd();
    theLog.detail("HTTPServer::run() start %d", fd);
    PrintWriter writer(fd);
    std::unique_ptr<HTTPRequest> request(HTTPRequest::read(socket));

    if (request->method.equalsIgnoreCase("TVXP")) {
        // The rest of the "TVXP" line may still be on its way; it must not
        // reach the command stream as an empty command.
        skipRestOfLine(socket->getInputStream(), 10000);
        writer.close();
        ServerPlus handler(fd);
        handler.run();
        return;
    }

    std::unique_ptr<HTTPResponse> response;
    if (request->method.equalsIgnoreCase("GET") || request->method.equalsIgnoreCase("HEAD")) {
        theLog.detail("%s <%s> <%s> <%s>", socket->getPeerAddress().cString(),
                      request->method.cString(), request->uri.cString(),
                      request->protocol.cString());
        // The web pages are served by the web server proper; until then
        // every page is missing.
        response.reset(HTTPResponse::notFound());
    } else {
        response.reset(HTTPResponse::notImplemented());
    }
    if (request->method.equalsIgnoreCase("HEAD")) {
        response->sendHead(writer);
    } else {
        response->send(writer);
    }
    theLog.detail("HTTPServer::run() end");
    writer.close();
}
