/*
 * Carries a connection handler from construction to destruction. The constructor counts the
 * connection in, looks up the peer and opens a read stream; run() greets the client, admits or
 * refuses it and loops over commands until `terminate` is set; the destructor releases what the
 * handler owns and counts it out. A configuration reload is put off while handlers exist, and the
 * last one to end carries it out.
 */
#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/UniqueFile.h"
#include "server/Services.h"
#include "server/TimeFormat.h"
#include "spool/Session.h"
#include "spool/Store.h"

const char* const Server::unknown = "unknown";

std::mutex Server::connectionsLock;
int Server::openConnections = 0;
int Server::nextConnectionNo = 1;
bool Server::reloadPending = false;

// A handler with fd < 0 is counted too, and so also holds back a reload, but it gets no peer name
// and no stream.
Server::Server(int descriptor) : fd(descriptor), peerName("unknown") {
    connectStart = time(nullptr);
    theLog.log(2, String::tmp.append("Server::Server started ")
                      ->append(TimeFormat::timestamp(connectStart).c_str()));
    {
        std::lock_guard<std::mutex> guard(connectionsLock);
        ++openConnections;
        connectionNo = nextConnectionNo++;
    }
    if (fd < 0) return;

    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Only IPv4 peers get their address as name; others keep "unknown".
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            peerName.assign(text);
            theLog.log(2, String::tmp.append("peerName <")
                              ->append(text)
                              ->append("> port = ")
                              ->append(static_cast<int>(ntohs(in->sin_port))));
        }
    }

    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        theLog.log(1, String::tmp.append("setsockopt SO_KEEPALIVE: ")->append(strerror(errno)));
    }

    // A stream of our own on a duplicate: the Socket keeps (and closes) the
    // original descriptor.
    int copy = dup(fd);
    // If dup() or fdopen() fails, inStream stays null and run() ends after the greeting.
    if (copy >= 0) {
        inStream = fdopen(copy, "r");
        if (inStream == nullptr) close(copy);
    }
}

Server::~Server() {
    if (inStream != nullptr) {
        fclose(inStream);
        inStream = nullptr;
    }
    // The descriptor itself is closed by the connection's Socket right after
    // the handler is gone.
    if (fd >= 0) logConnect();
    closeSession();
    if (autoSessionName != nullptr) {
        // An exception leaving a destructor would end the process, so it is caught and logged
        // here.
        try {
            if (theStore != nullptr) theStore->remove(autoSessionName);
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            theLog.log(1, String::tmp.append("Server::~Server: ")->append(&owned->message));
        }
        free(autoSessionName);
        autoSessionName = nullptr;
    }
    if (projectFile != nullptr) {
        fclose(projectFile);
        projectFile = nullptr;
    }
    bool reload;
    {
        std::lock_guard<std::mutex> guard(connectionsLock);
        --openConnections;
        // Copied under the lock and used after it, since requestReload() takes the same
        // non-recursive mutex. That call checks the count again: with two handlers left, the first
        // to end sees 1 and leaves the reload pending, the second sees 0 and performs it.
        reload = reloadPending;
    }
    if (reload) requestReload();
    theLog.log(2, String::tmp.append("Server::~Server terminated ")
                      ->append(TimeFormat::timestamp(time(nullptr)).c_str()));

    // Pointing the fields back at the shared constant frees the copies they own.
    for (const char** field : {&systemName, &systemVersion, &clientUser, &clientHost, &userID,
                               &passwordHash}) {
        setText(*field, unknown);
    }
}

void Server::closeSession() {
    if (session == nullptr) return;
    delete session;
    session = nullptr;
}

// Compares addresses, not contents: a client text that spells "unknown" is copied and counts as
// set. The copy is made before the old text is freed, so value may point into the old text. It
// must not be null, as strdup() reads it.
void Server::setText(const char*& field, const char* value) {
    if (field == value) return;
    const char* old = field;
    field = value == unknown ? unknown : strdup(value);
    if (old != unknown) free(const_cast<char*>(old));
}

bool Server::isLoggedIn() const { return passwordHash != unknown; }

int Server::getOpenConnections() {
    std::lock_guard<std::mutex> guard(connectionsLock);
    return openConnections;
}

void Server::run() {
    greeting();
    if (inStream == nullptr) terminate = 1;
    while (!terminate) readCommand();
}

void Server::greeting() {
    toClientf("INFO", "%s Plus %s", "Tarvexd", "20031117b");
    sendCapabilities();
    sendGreetingFile();
    // reply() drops a final reply while openCommands is 0; this count lets the one ok() or error()
    // below through.
    ++openCommands;

    if (config.errorLevel >= 100) {
        char host[4096] = "";
        // The byte held back keeps the name terminated even when it is cut.
        gethostname(host, sizeof host - 1);
        error("server configuration error - see http://%s:%d/ for details", host,
              config.getActiveInt("portNo"));
        terminate = 1;
        return;
    }
    const int limit = config.getActiveInt("maxOpenConnections");
    // The constructor has already counted this handler, hence > and not >=: with a limit of 10,
    // the tenth is admitted at 10 and the eleventh refused at 11.
    if (getOpenConnections() > limit) {
        error("%d users (the maximum) are already connected", limit);
        terminate = 1;
    } else {
        ok("connected");
    }
}

void Server::sendGreetingFile() {
    UniqueFile file(fopen(config.getGreetingFile(), "r"));
    if (!file) return;
    char piece[lineSize];
    while (fgets(piece, sizeof piece, file.get()) != nullptr) {
        // A last line without its line end is not sent.
        if (feof(file.get())) break;
        // toClientf() cuts the text at its LF and adds its own. A line longer than the buffer goes
        // out as several INFO lines.
        toClientf("INFO", "%s", piece);
    }
}

void Server::sendCapabilities() {
    if (config.getActiveBoolean("anonymousUse")) toClientf("HINT", "anonymousUse");
    if (config.getActiveBoolean("audioCDSupport")) toClientf("HINT", "audioCDSupport");
    if (config.getActiveBoolean("cdrdao")) toClientf("HINT", "cdrdao");
    if (config.getActiveBoolean("copySupport") && config.cdReaderFound) {
        toClientf("HINT", "copySupport");
    }
    toClientf("HINT", "defaultSpeed %d", config.getDefaultSpeed());
    if (config.getMaxCopies() > 1) toClientf("HINT", "maxCopies %d", config.getMaxCopies());
    toClientf("HINT", "maxSpeed %d", config.getMaxSpeed());
    if (config.getActiveBoolean("MP3decoding")) toClientf("HINT", "mp3");
    if (config.getActiveBoolean("oggDecoding")) toClientf("HINT", "ogg");
    if (config.getActiveBoolean("overburnSupport")) toClientf("HINT", "overburnSupport");
    if (config.getActiveBoolean("verify")) toClientf("HINT", "verify");
}

// The lock stays held through the reload, so new handlers wait in their constructors. Code called
// from the reload must not take it again.
void Server::requestReload() {
    std::lock_guard<std::mutex> guard(connectionsLock);
    if (openConnections != 0) {
        reloadPending = true;
        return;
    }
    reloadLocked();
}

// Call with connectionsLock held. The services are rebuilt after the configuration is read anew,
// and the pending mark is cleared last, so an exception leaves it unchanged.
void Server::reloadLocked() {
    config.reload();
    Services::rebuild();
    reloadPending = false;
}
