/*
 * Extends the greeting with hints for DVD media, managed accounts and write protection, each sent
 * after those of the base class and only when its setting is on. The destructor closes the stream
 * and frees the buffer that an unfinished upload can leave behind.
 */
#include "burn/ServerPlus.h"

#include <memory>

#include "config/Config.h"
#include "core/Log.h"

ServerPlus::ServerPlus(int fd) : DVDplusRW(fd), uploadPath("") {}

ServerPlus::~ServerPlus() {
    theLog.log(5, "~ServerPlus()");
    if (localStream != nullptr) {
        fclose(localStream);
        localStream = nullptr;
    }
    delete[] compareBuffer;
    compareBuffer = nullptr;
}

void ServerPlus::sendCapabilities() {
    Server::sendCapabilities();
    if (config.getActiveBoolean("DVDSupport")) {
        std::unique_ptr<String> media(getSupportedMedia());
        if (media->length() > 0) {
            // Each type followed by a blank, as the clients expect.
            toClient("HINT", String::tmp.append(media.get())->append(" "));
        }
    }
    if (config.getActiveBoolean("managedAccounts")) toClientf("HINT", "managedAccounts");
    if (config.getActiveBoolean("writeProtection")) toClientf("HINT", "writeProtection");
}
