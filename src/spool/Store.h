#ifndef TARVEX_SPOOL_STORE_H
#define TARVEX_SPOOL_STORE_H

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "spool/Queue.h"
#include "core/String.h"
#include "spool/File.h"

class Server;
class Session;

// The spool directory: one subdirectory per session (a directory counts as a
// session when it holds the info file "Tarvexd.info").  The store admits
// sessions (at most maxOpenSessions open, the others wait in line in
// waitQueue), keeps the running total of the space the sessions occupy, makes
// room by deleting the least recently used inactive sessions, and performs
// every write of uploaded data into the spool.  It is the only place that
// decides when spool data may be deleted.
//
// One instance, theStore (null while the configuration holds an error or the
// construction failed).  rebuild() replaces it; that happens only when no
// connection is open, so no Session outlives the store it was created by.
//
// Locking: mutex guards the session slots, the counters, every spool write
// and every deletion.  It is never held while waiting in waitQueue (which has
// a lock of its own).  listSessions and sessionInfo only read the directory
// and take no lock.
class Store {
public:
    // Reads the configuration, measures the file system and scans the spool.
    // Throws Exception* ("spoolDir does not exist", "can't create imageFile",
    // "internal error: can't read sessionInfo", the configuration getters').
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Drops theStore and builds a new one; a failing construction is logged
    // at level 1 and leaves theStore null.
    static void rebuild();

    // Admits the connection (waiting for a free slot, reporting the rank as
    // HINT lines) and opens or creates the session owner + "-" + name.  The
    // caller owns the result; deleting it closes the session.
    Session* createSession(Server* connection, const char* owner, const char* name,
                           bool discardOld);
    // The same with the waiting supplied by the caller (tests, tools):
    // waitForTurn(waitQueue, limit) returns when connectionNo's rank in the
    // queue is at most limit, with a non-zero value when it was cancelled.
    Session* createSession(int connectionNo, Server* connection,
                           const std::function<int(Queue*, int)>& waitForTurn,
                           const char* owner, const char* name, bool discardOld);
    // Rank of a connection in waitQueue (0 = first; 1000 = not in it).
    int rankOf(int connectionNo);

    // Called by the Session destructor: frees its slot and lets the next
    // waiting connection in.
    void unregister(Session* session);

    // Deletes an inactive session from disk; "Cannot remove an active
    // session." for an open one.
    void remove(const char* id);

    // Names of the owner's sessions (the rest of each entry name after
    // owner + "-"), at most maximum, as heap Strings owned by the caller.
    int listSessions(const char* owner, String** names, int maximum);

    // Counters from the session's info file; zeros when there is none.
    void sessionInfo(const char* owner, const char* name, int* files, int* tracks,
                     int* sizeInKBytes);

    File sessionDir(const char* id) const;
    // True when an open session has exactly this ID.  Caller holds mutex.
    bool isActive(const char* id) const;

    // Makes room until the quota and the free space of the file system allow
    // the counted data; throws "out of disk space" when only open sessions
    // are left.  Caller holds mutex.
    void freeSpace();

    // Writes upload data to a spool file under the store's accounting.
    // Throws "out of disk space", "bad file descriptor", "file to big",
    // "hardware error", "unknown error"; a failed write counts nothing, as
    // the session counts only the writes that succeeded.
    void write(const char* data, int length, int fd);
    // Takes kBytes counted by write() off the total again, for data that
    // was deleted before its session closed (never below 0).
    void release(int kBytes);

    // owner + "-" + name, "/" and "-" in each replaced by "_", owner cut to
    // 63 characters and the whole to 64.  Caller owns the result.
    static String* sessionId(const char* owner, const char* name);

    // Reads the counters of an info file; false when it cannot be opened.
    static bool readInfoFile(const File& info, int* files, int* tracks, int* sizeInKBytes);
    // True when dir is a directory holding the info file.
    static bool isSessionDir(const File& dir);

    // Deletes a file or a whole tree without following symbolic links;
    // with waitForWriters, pauses before each path while a writer is short of
    // data.  Failures are ignored.
    static void deleteTree(const std::string& path, bool waitForWriters);

    // For the status page (read without the lock).
    int getOpenSessions() const { return openSessions; }
    int getMaxOpenSessions() const { return maxOpenSessions; }
    int getSessionsTotal() const { return sessionsTotal; }
    int getSizeInKBytes() const { return sizeInKBytes; }
    int getMaxSizeInKBytes() const { return maxSizeInKBytes; }
    const char* getSpoolDir() const { return spoolDir.c_str(); }
    Session* sessionAt(int slot) const { return sessions[slot]; }

    static const int maxWriters = 20;

private:
    Session* openSession(int connectionNo, Server* connection, const char* id,
                         bool discardOld);
    void removeLocked(const char* id);
    // Deletes the oldest inactive session; false when there is none.
    bool deleteOldestInactive(std::set<std::string>& failed);
    long long imageReserveBlocks() const;
    long long blocksFor(long long bytes) const;
    static void waitForWriters();

    std::mutex mutex;
    std::string spoolDir;
    int maxOpenSessions = 0;
    int openSessions = 0;
    int sessionsTotal = 0;
    std::unique_ptr<Session*[]> sessions;
    Queue waitQueue{1000};
    long long blockSize = 4096;
    long long reservedBlocks = 0;
    int maxSizeInKBytes = 0;
    int sizeInKBytes = 0;
    bool imageOnSpoolDevice[maxWriters] = {};
    bool imageOnTheFly = true;
    int maxMBytesPerSession = 0;
};

extern Store* theStore;

#endif
