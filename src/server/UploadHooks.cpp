// The Server versions of the upload hooks of "putFileStart",
// "putFileContinue" and "putFileEnd": plain uploads into the open session.
// The commands check that a session is open before they call a hook.
#include "server/Server.h"
#include "spool/Session.h"

void Server::putFileStart(const char* path, const char*) { session->putFileStart(path); }

void Server::putFileContinue(FILE* stream, long long length) {
    session->putFileData(stream, length);
    ok("%s", "file continued");
}

void Server::putFileEnd(int mode, long long modificationTime) {
    session->putFileEnd(mode, modificationTime);
}
