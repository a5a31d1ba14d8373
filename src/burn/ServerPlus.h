#ifndef TARVEX_BURN_SERVERPLUS_H
#define TARVEX_BURN_SERVERPLUS_H

#include <cstdio>

#include "burn/DVDplusRW.h"
#include "core/String.h"

// The connection handler class used at run time.  Adds the last capability
// hints of the greeting and the upload shortcut for clients on the server
// machine (their own copy of a file is compared with the upload and linked
// instead of stored).
class ServerPlus : public DVDplusRW {
public:
    explicit ServerPlus(int fd);
    // Logs "~ServerPlus()" at level 5 and releases the upload state before
    // the base parts are destroyed.
    ~ServerPlus() override;

    void sendCapabilities() override;

    void putFileStart(const char* path, const char* localPath) override;
    void putFileContinue(FILE* stream, long long length) override;
    void putFileEnd(int mode, long long modificationTime) override;

    // Upload state of the local-client shortcut.
    String localPath;
    FILE* localStream = nullptr;  // owned
    String uploadPath;
    unsigned char* compareBuffer = nullptr;  // owned, compareSize bytes
    int compared = 0;
    int compareSize = 1048576;
    int linked = 0;
};

#endif
