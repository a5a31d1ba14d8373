// The upload hooks of ServerPlus: the shortcut for clients that run on the
// server machine.  Such a client names its own copy of the file as the
// second argument of "putFileStart"; the upload is stored as usual while it
// is compared with that copy, and when every byte matched and the sizes
// agree, the stored file is replaced by a link to the client's file (which
// then counts neither as a file nor in the session's size).  So a link is
// only ever made to a file whose whole content the client sent.  The
// replies stay those of the shortcut that compared only the first MiB:
// "file continued" until compareSize bytes agree, then "file linked" while
// they go on agreeing.
#include "burn/ServerPlus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

const int kPiece = 16384;

// Bytes of the local file compared so far (all of them matched while the
// file is open).
long long comparedSoFar(FILE* local) { return static_cast<long long>(ftello(local)); }

void stopComparing(ServerPlus& s) {
    if (s.localStream != nullptr) {
        fclose(s.localStream);
        s.localStream = nullptr;
    }
    delete[] s.compareBuffer;
    s.compareBuffer = nullptr;
}

// A file in the spool (the upload's own file, or one of another session
// that the store may delete at any time) is never a link target.
bool inSpool(const char* path) {
    if (theStore == nullptr) return true;
    std::unique_ptr<char, void (*)(void*)> spool(realpath(theStore->getSpoolDir(), nullptr), free);
    std::unique_ptr<char, void (*)(void*)> real(realpath(path, nullptr), free);
    if (!spool || !real) return true;
    size_t n = strlen(spool.get());
    return strncmp(real.get(), spool.get(), n) == 0 && (real.get()[n] == '/' || real.get()[n] == 0);
}

}  // namespace

void ServerPlus::putFileStart(const char* path, const char* local) {
    stopComparing(*this);
    linked = 0;
    compared = 0;
    session->putFileStart(path);
    if (local == nullptr || local[0] == 0 || !peerName.equals("127.0.0.1")) return;
    std::string lp = local;
    while (lp.size() > 1 && lp.back() == '/') lp.pop_back();
    localPath.assign(lp.c_str());
    // Without blocking: the client's path may name a FIFO or a device.
    int fd = open(lp.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    FILE* f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !inSpool(lp.c_str()) &&
        fcntl(fd, F_SETFL, 0) == 0)
        f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return;
    }
    localStream = f;
    uploadPath.assign(path);
}

void ServerPlus::putFileContinue(FILE* stream, long long length) {
    if (linked) {
        discardInput(stream, length);
        ok("%s", "file linked");
        return;
    }
    if (localStream == nullptr) {
        session->putFileData(stream, length);
        ok("%s", "file continued");
        return;
    }
    long long remaining = length;
    try {
        if (remaining / 1024 + (remaining % 1024 != 0 ? 1 : 0) + session->sizeInKBytes() >
            static_cast<long long>(config.maxMBytesPerSession) * 1024)
            throw new Exception("session to big");
        std::unique_ptr<char[]> upload(new char[kPiece]);
        std::unique_ptr<char[]> own(new char[kPiece]);
        while (remaining > 0) {
            size_t want = static_cast<size_t>(std::min<long long>(remaining, kPiece));
            size_t n = fread(upload.get(), 1, want, stream);
            remaining -= static_cast<long long>(n);
            if (n < want) throw new Exception("unexpected end of inStream");
            session->putFileContinue(upload.get(), static_cast<int>(n));
            if (localStream == nullptr) continue;
            if (fread(own.get(), 1, n, localStream) != n || memcmp(upload.get(), own.get(), n) != 0) {
                theLog.log(3, String::tmp.append(&localPath)->append(" does not match"));
                stopComparing(*this);
            } else {
                compared = static_cast<int>(std::min<long long>(comparedSoFar(localStream), compareSize));
            }
        }
    } catch (Exception*) {
        // What was stored is not the whole file: it is never linked.
        stopComparing(*this);
        discardInput(stream, remaining);
        throw;
    }
    // The replies the client knows: "file linked" once the first
    // compareSize bytes agree, as long as everything sent agrees.  The link
    // itself waits for putFileEnd, when the whole file is known.
    bool agrees = localStream != nullptr && comparedSoFar(localStream) >= compareSize;
    ok("%s", agrees ? "file linked" : "file continued");
}

void ServerPlus::putFileEnd(int mode, long long modificationTime) {
    if (linked) return;
    if (localStream != nullptr) {
        // Link only the very file that was compared, whole and unchanged in
        // size, under its real name.
        struct stat now, named;
        bool whole = fstat(fileno(localStream), &now) == 0 &&
                     static_cast<long long>(now.st_size) == comparedSoFar(localStream);
        std::unique_ptr<char, void (*)(void*)> real(realpath(localPath.cString(), nullptr), free);
        bool same = whole && real && stat(real.get(), &named) == 0 && named.st_dev == now.st_dev &&
                    named.st_ino == now.st_ino;
        stopComparing(*this);
        if (same) {
            // The link stands in for the upload: the stored copy goes, and
            // with it its place in the counters.
            session->discardCurrentFile();
            session->linkFile(real.get(), uploadPath.cString());
            linked = 1;
            return;
        }
        theLog.log(3, String::tmp.append(&localPath)->append(" does not match"));
    }
    session->putFileEnd(mode, modificationTime);
}
