/*
 * Keeps the books of the spool: which sessions are open, how many KiB all sessions hold together,
 * and how much disk space has to stay free. Opening a session waits for a turn in the queue and
 * then takes a slot under the mutex; unregister gives back both. A write first adds its KiB to the
 * total, then deletes the oldest inactive sessions until the limits hold, and only then stores the
 * data. The total starts from the info files found at construction and falls by the figure in a
 * session's info file when that session is removed.
 */
#include "spool/Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "server/WriterStatus.h"
#include "spool/Session.h"

// Null before the first rebuild and after one that failed.
Store* theStore = nullptr;

namespace {

const char* const kInfoName = "Tarvexd.info";

// Entries of a directory other than "." and "..", read at once so that no
// descriptor stays open while the caller works on them.
bool readEntries(const std::string& dir, std::vector<std::string>* names) {
    // Names are appended to what the list already holds. When the directory cannot be opened, the
    // list stays as it was and the result is false.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names->push_back(e->d_name);
    }
    closedir(d);
    return true;
}

// Entry paths are made by adding "/" and a name, so "/var/spool//" becomes "/var/spool". A lone
// "/" is kept.
std::string stripTrailingSlashes(const char* value) {
    std::string s = value;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// The old store goes before the new one is built, and a constructor that throws leaves theStore
// null. A Session keeps a plain pointer to its store, so none may be open when this runs.
void Store::rebuild() {
    delete theStore;
    theStore = nullptr;
    try {
        theStore = new Store();
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        theLog.log(1, owned->cString());
    }
}

Store::Store() {
    spoolDir = stripTrailingSlashes(config.getActiveValue("spoolDir"));
    maxOpenSessions = config.getActiveInt("maxOpenSessions");
    if (maxOpenSessions < 1) maxOpenSessions = 1;
    // The empty parentheses set every slot to null, which marks it as free.
    sessions.reset(new Session*[maxOpenSessions]());

    struct statfs fs;
    if (statfs(spoolDir.c_str(), &fs) != 0) throw new Exception("spoolDir does not exist");
    blockSize = fs.f_bsize > 0 ? static_cast<long long>(fs.f_bsize) : 4096;
    // Free space is compared in file system blocks: 10 MB in blocks of 4096 bytes are 2560 blocks.
    reservedBlocks = static_cast<long long>(config.reservedMBytes) * 1048576LL / blockSize;

    maxMBytesPerSession = config.maxMBytesPerSession;
    maxSizeInKBytes = config.maxMBytesInSpoolDir * 1024;
    sizeInKBytes = 0;

    imageOnTheFly = config.getImageOnTheFly();
    if (!imageOnTheFly) {
        for (int i = 0; i < config.writerCount && i < maxWriters; ++i) {
            const char* image = config.writers[i].imageFile.cString();
            // Mode "w" creates the image or cuts it to zero length, which also proves early that
            // it can be written.
            FILE* f = fopen(image, "w");
            if (f == nullptr) throw new Exception("can't create imageFile");
            fclose(f);
            struct stat imageStat, spoolStat;
            if (stat(image, &imageStat) != 0) throw new Exception("can't stat imageFile");
            if (stat(spoolDir.c_str(), &spoolStat) != 0) throw new Exception("can't stat spoolDir");
            theLog.note("imageFileDevice = %d, spoolDirDevice = %d",
                        static_cast<int>(imageStat.st_dev), static_cast<int>(spoolStat.st_dev));
            imageOnSpoolDevice[i] = imageStat.st_dev == spoolStat.st_dev;
            // An image on the spool's device can grow as large as a session, so that space is not
            // available to sessions. With 10000 MB for the spool, 700 MB per session and two such
            // writers, 8600 MB remain, or 8806400 KiB.
            if (imageOnSpoolDevice[i]) maxSizeInKBytes -= maxMBytesPerSession * 1024;
        }
    }

    std::vector<std::string> names;
    if (!readEntries(spoolDir, &names)) throw new Exception("spoolDir does not exist");
    sessionsTotal = 0;
    for (const std::string& name : names) {
        File dir(spoolDir + "/" + name);
        // Entries without an info file are not sessions; they are neither counted nor touched
        // here.
        if (!isSessionDir(dir)) continue;
        int files = 0, tracks = 0, size = 0;
        if (!readInfoFile(File(dir, kInfoName), &files, &tracks, &size))
            throw new Exception("internal error: can't read sessionInfo");
        sessionsTotal += 1;
        sizeInKBytes += size;
    }
    theLog.note("sessionsTotal=%d, sizeInKBytes = %d, reservedBlocks = %d", sessionsTotal,
                sizeInKBytes, static_cast<int>(reservedBlocks));
}

Store::~Store() = default;

// Turning "/" and "-" into "_" in both parts leaves one "-", the one between owner and name, and
// keeps the ID a single directory level: "a-b" and "x/1" give "a_b-x_1". Callers copy the result
// and hand it back with String::free.
String* Store::sessionId(const char* owner, const char* name) {
    std::string o = owner != nullptr ? owner : "";
    std::string n = name != nullptr ? name : "";
    for (char& c : o)
        if (c == '/' || c == '-') c = '_';
    for (char& c : n)
        if (c == '/' || c == '-') c = '_';
    // Cut to 63 so that the "-" still fits into the 64 characters of an ID; listSessions needs it
    // to tell owners apart.
    if (o.size() > 63) o.resize(63);
    std::string id = o + "-" + n;
    if (id.size() > 64) id.resize(64);
    return String::tmp.append(id.c_str());
}

File Store::sessionDir(const char* id) const {
    return File(spoolDir + "/" + id);
}

// The info file is the mark of a session. deleteOldestInactive depends on this test to leave other
// directories in the spool alone.
bool Store::isSessionDir(const File& dir) {
    return dir.isDirectory() && File(dir, kInfoName).isRegularFile();
}

// Accepts "key=value" as well as "key value", in any letter case, and passes over unknown keys. A
// key that is missing keeps its zero, so the empty file of a new session is valid and gives zeros;
// only a file that cannot be opened returns false.
bool Store::readInfoFile(const File& info, int* files, int* tracks, int* sizeInKBytes) {
    *files = *tracks = *sizeInKBytes = 0;
    FILE* f = fopen(info.cPath(), "r");
    if (f == nullptr) return false;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#') continue;
        char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        char* key = p;
        while (*p != 0 && *p != '\n' && *p != '\r' && *p != '\t' && *p != ' ' && *p != '=') ++p;
        std::string k(key, p - key);
        while (*p == ' ' || *p == '\t' || *p == '=') ++p;
        int value = static_cast<int>(strtol(p, nullptr, 10));
        if (strcasecmp(k.c_str(), "sizeInKBytes") == 0) *sizeInKBytes = value;
        else if (strcasecmp(k.c_str(), "files") == 0) *files = value;
        else if (strcasecmp(k.c_str(), "tracks") == 0) *tracks = value;
    }
    fclose(f);
    return true;
}

// Reads the slots without locking, so the caller must hold the mutex.
bool Store::isActive(const char* id) const {
    for (int i = 0; i < maxOpenSessions; ++i)
        if (sessions[i] != nullptr && sessions[i]->id().equals(id)) return true;
    return false;
}

// The connection stays in waitQueue for as long as its session is open, and unregister takes it
// out. If waiting or opening fails, there is no session to do that, so it is removed here.
Session* Store::createSession(int connectionNo, Server* connection,
                              const std::function<int(Queue*, int)>& waitForTurn,
                              const char* owner, const char* name, bool discardOld) {
    String* built = sessionId(owner, name);
    std::string id = built->cString();
    String::free(built);

    waitQueue.add(connectionNo);
    try {
        if (waitForTurn(&waitQueue, maxOpenSessions - 1) != 0)
            throw new Exception("Waiting for session cancelled.");
        // Taken only after the wait: a closing session needs this mutex in unregister to give up
        // its place, so holding it while waiting would block everyone.
        std::lock_guard<std::mutex> lock(mutex);
        return openSession(connectionNo, connection, id.c_str(), discardOld);
    } catch (Exception*) {
        waitQueue.remove(connectionNo);
        throw;
    }
}

Session* Store::openSession(int connectionNo, Server* connection, const char* id,
                            bool discardOld) {
    if (isActive(id)) throw new Exception("The session ID is already active.");
    int slot = -1;
    for (int i = 0; i < maxOpenSessions && slot < 0; ++i)
        if (sessions[i] == nullptr) slot = i;
    // The turn granted by the queue should mean a free slot, so finding none is an internal error
    // and not a reason to wait again.
    if (slot < 0) throw new Exception("internal error in Store::createSession3");

    File dir = sessionDir(id);
    bool isNew = true;
    if (isSessionDir(dir)) {
        if (discardOld) {
            removeLocked(id);
        } else {
            isNew = false;
            // A null time argument sets the times to now, which also renews the change time.
            // deleteOldestInactive sorts by that, so a session taken up again no longer looks old.
            if (time(nullptr) > 0) utimensat(AT_FDCWD, dir.cPath(), nullptr, 0);
        }
    } else if (dir.exists()) {
        throw new Exception("Cannot get session directory.");
    }
    // The constructor can throw, so the slot and the counters are changed only after it has
    // succeeded and nothing needs undoing.
    Session* session = new Session(this, connection, connectionNo, id, dir);
    if (isNew) sessionsTotal += 1;
    sessions[slot] = session;
    openSessions += 1;
    return session;
}

// Called from the session's destructor while its members are still alive, as connectionNo is read
// here. From then on the session counts as inactive and may be deleted to make room.
void Store::unregister(Session* session) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < maxOpenSessions; ++i) {
        if (sessions[i] == session) {
            sessions[i] = nullptr;
            openSessions -= 1;
            waitQueue.remove(session->connectionNo());
            return;
        }
    }
    theLog.note("internal error in Store::unregister");
}

void Store::remove(const char* id) {
    std::lock_guard<std::mutex> lock(mutex);
    removeLocked(id);
}

// The caller holds the mutex, which is not recursive; that is why openSession and
// deleteOldestInactive call this and not remove.
void Store::removeLocked(const char* id) {
    if (isActive(id)) throw new Exception("Cannot remove an active session.");
    // IDs are built by sessionId and hold no "/"; anything else would name a
    // path outside the spool's first level.
    if (id[0] == 0 || strchr(id, '/') != nullptr || strcmp(id, ".") == 0 || strcmp(id, "..") == 0) {
        theLog.note("Store::remove: invalid session ID");
        return;
    }
    File dir = sessionDir(id);
    // The size has to be read before deleteTree takes the info file away. A directory without one
    // is deleted with the counters left alone.
    if (isSessionDir(dir)) {
        int files = 0, tracks = 0, size = 0;
        readInfoFile(File(dir, kInfoName), &files, &tracks, &size);
        sessionsTotal -= 1;
        if (sessionsTotal < 0) sessionsTotal = 0;
        sizeInKBytes -= size;
        if (sizeInKBytes < 0) sizeInKBytes = 0;
    }
    theLog.log(3, String::tmp.append("remove(")->append(dir.cPath())->append(")"));
    deleteTree(dir.getPath(), true);
    theLog.log(3, String::tmp.append("remove(")->append(dir.cPath())->append(")"));
}

// Works depth first, because rmdir succeeds only on an empty directory. lstat makes a link go as a
// link, leaving its target untouched. With waitForWriters set, the wait is repeated for each
// entry, so a large tree pauses when a writer runs short halfway.
void Store::deleteTree(const std::string& path, bool waitForWriters) {
    // The parameter hides the function of the same name, so the call has to be qualified.
    if (waitForWriters) Store::waitForWriters();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    std::vector<std::string> names;
    readEntries(path, &names);
    for (const std::string& name : names) deleteTree(path + "/" + name, waitForWriters);
    rmdir(path.c_str());
}

// An empty name makes sessionId return the owner with a closing "-", so "bob-" does not match
// "bobby-x". The prefix is cut off the result: "bob-disc_1" is listed as "disc_1". Each String is
// newly allocated and passes to the caller.
int Store::listSessions(const char* owner, String** names, int maximum) {
    String* built = sessionId(owner, "");
    std::string prefix = built->cString();
    String::free(built);
    std::vector<std::string> entries;
    if (!readEntries(spoolDir, &entries)) throw new Exception("can't open spoolDir");
    int count = 0;
    for (const std::string& entry : entries) {
        if (count >= maximum) break;
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        names[count++] = new String(entry.substr(prefix.size()).c_str());
    }
    return count;
}

// The figures come from the info file, which a session rewrites only in its destructor, so an open
// session shows those of its last close. An unknown session gives zeros.
void Store::sessionInfo(const char* owner, const char* name, int* files, int* tracks,
                        int* size) {
    String* id = sessionId(owner, name);
    File dir = sessionDir(id->cString());
    String::free(id);
    theLog.log(3, String::tmp.append("dir = ")->append(dir.cPath()));
    *files = *tracks = *size = 0;
    if (!dir.exists()) return;
    readInfoFile(File(dir, kInfoName), files, tracks, size);
}

// Rounds up without a sum that could overflow: with blocks of 4096 bytes, 4096 bytes take 1 block
// and 4097 take 2.
long long Store::blocksFor(long long bytes) const {
    if (bytes <= 0) return 0;
    return (bytes - 1) / blockSize + 1;
}

// Counts only what the images may still grow by. With a limit of 700 MB, an image of 200 MB and
// blocks of 4096 bytes, 179200 - 51200 = 128000 blocks stay reserved. An image that cannot be
// examined reserves the full amount.
long long Store::imageReserveBlocks() const {
    if (imageOnTheFly) return 0;
    long long reserve = 0;
    for (int i = 0; i < config.writerCount && i < maxWriters; ++i) {
        if (!imageOnSpoolDevice[i]) continue;
        long long blocks = blocksFor(static_cast<long long>(config.maxMBytesPerSession) * 1048576LL);
        struct stat st;
        if (stat(config.writers[i].imageFile.cString(), &st) == 0) blocks -= blocksFor(st.st_size);
        // An image larger than the session limit already holds its space.
        if (blocks > 0) reserve += blocks;
    }
    return reserve;
}

// Expects the mutex to be held. Each round either deletes a session, notes one that would not go,
// or throws; as no session can be opened meanwhile, the loop comes to an end.
void Store::freeSpace() {
    // Sessions whose deletion left them in place: trying them again would
    // never free anything.
    std::set<std::string> failed;
    for (;;) {
        struct statfs fs;
        long long free = 0;
        if (statfs(spoolDir.c_str(), &fs) == 0) free = static_cast<long long>(fs.f_bavail);
        long long reserved = imageReserveBlocks() + reservedBlocks;
        if (free > reserved && sizeInKBytes <= maxSizeInKBytes) return;
        theLog.detail("freeSpace: free = %lld, reserved = %lld", free, reserved);
        if (sizeInKBytes > maxSizeInKBytes)
            theLog.detail("sizeInKBytes = %d, maxSizeInKBytes = %d", sizeInKBytes, maxSizeInKBytes);
        if (!deleteOldestInactive(failed)) throw new Exception("out of disk space");
    }
}

// True means that a session was tried, not that space was gained; one that is still there
// afterwards goes into failed and is skipped from then on. Age is the directory's change time,
// which saving the info file renews at every close, so the session unused for longest goes first.
// Nanoseconds decide within the same second.
bool Store::deleteOldestInactive(std::set<std::string>& failed) {
    std::vector<std::string> names;
    if (!readEntries(spoolDir, &names)) throw new Exception("can't open spoolDir");
    std::string oldest;
    struct timespec oldestTime = {0, 0};
    for (const std::string& name : names) {
        if (isActive(name.c_str()) || failed.count(name) != 0) continue;
        File dir(spoolDir + "/" + name);
        if (!isSessionDir(dir)) continue;
        struct stat st;
        if (stat(dir.cPath(), &st) != 0) continue;
        bool older = oldest.empty() || st.st_ctim.tv_sec < oldestTime.tv_sec ||
                     (st.st_ctim.tv_sec == oldestTime.tv_sec && st.st_ctim.tv_nsec < oldestTime.tv_nsec);
        if (older) {
            oldest = name;
            oldestTime = st.st_ctim;
        }
    }
    if (oldest.empty()) return false;
    removeLocked(oldest.c_str());
    if (isSessionDir(sessionDir(oldest.c_str()))) failed.insert(oldest);
    return true;
}

void Store::write(const char* data, int length, int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    waitForWriters();
    // Counted before freeSpace runs, so that the limit is tested with the new data included. The
    // rounding matches that of Session::copy: 1024 bytes count 1, 1025 count 2.
    int kb = length > 0 ? (length - 1) / 1024 + 1 : 0;
    sizeInKBytes += kb;
    try {
        freeSpace();
    } catch (Exception*) {
        // Nothing was written: the data is not in the spool.
        sizeInKBytes -= kb;
        throw;
    }
    int done = 0;
    std::set<std::string> failed;
    while (done < length) {
        // write may store less than asked, so the loop goes on from the first byte not yet stored.
        ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n >= 0) {
            done += static_cast<int>(n);
            continue;
        }
        // Saved at once, because the calls made while deleting a session can change errno before
        // the switch below reads it.
        int err = errno;
        if (err == EINTR) continue;
        if (err == ENOSPC) {
            // The file system is full whatever statfs said: make room by
            // deleting a session, and give up when none is left.
            if (deleteOldestInactive(failed)) continue;
        }
        // The session counts only what was written whole; counting a part
        // here would stay in the total after the session is deleted.
        sizeInKBytes -= kb;
        switch (err) {
        case EBADF: throw new Exception("bad file descriptor");
        case EFBIG: throw new Exception("file to big");
        case EIO: throw new Exception("hardware error");
        case ENOSPC: throw new Exception("out of disk space");
        default: throw new Exception("unknown error");
        }
    }
}

// For data whose file is already deleted while its session lives on; removing a whole session
// adjusts the total in removeLocked.
void Store::release(int kBytes) {
    if (kBytes <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    sizeInKBytes -= kBytes;
    if (sizeInKBytes < 0) sizeInKBytes = 0;
}

int Store::rankOf(int connectionNo) {
    return waitQueue.getRank(connectionNo);
}

// Holds the caller back while some writer is writing with its fifo at 99 or below, and looks again
// every second. Store::write calls this with the mutex held, so the other sessions' writes wait as
// well.
void Store::waitForWriters() {
    for (;;) {
        bool shortOfData = false;
        for (int i = 0; i < config.writerCount && i < maxWriters; ++i) {
            const WriterStatus& w = writerStatus[i];
            if (w.activity == WriterStatus::writing && w.fifo <= 99) shortOfData = true;
        }
        if (!shortOfData) return;
        sleep(1);
    }
}
