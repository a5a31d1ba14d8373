// Operations of the handler that belong to the disc jobs and are given
// their bodies there; the defaults keep the protocol code complete.
#include "core/Exception.h"
#include "server/Server.h"

// Closing the tray needs a reserved writer; without disc jobs there is
// never one.
void Server::loadWriter() {}

void Server::setMediumType(const char* type) {
    throw new Exception("No %s writer available!", type);
}
