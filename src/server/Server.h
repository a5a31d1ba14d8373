#ifndef TARVEX_SERVER_SERVER_H
#define TARVEX_SERVER_SERVER_H

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/String.h"
#include "server/BurnOptions.h"
#include "server/CommandLine.h"
#include "server/MediumInfo.h"

class Queue;
class Session;

// The handler of one command-protocol connection.  The class used at run
// time is always ServerPlus (ServerPlus -> DVDplusRW -> Server).
//
// A handler lives on its connection's thread and is used by that thread
// only: it greets the client, admits or refuses the connection, then reads
// and executes command lines until `terminate` is set, and on destruction
// closes the session, writes the connects entry and counts the connection
// out.  All per-connection state is public so that the command families
// (free functions taking the handler, see CommandTable.h) and the job code
// can work on it.
//
// Descriptors: the handler does not own `fd` (the connection's Socket
// closes it exactly once, after the handler is gone); `inStream` is a stdio
// stream on a dup() of it and is owned by the handler.
//
// Process-wide: connectionsLock guards openConnections, nextConnectionNo and
// reloadPending, and is held during a whole configuration reload.
class Server {
public:
    // fd < 0: a handler without a connection (jobs and tests).
    explicit Server(int fd);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    virtual ~Server();

    // ---- Hooks replaced by the derived classes ---------------------------
    // The three upload hooks of "putFileStart", "putFileContinue" and
    // "putFileEnd" (UploadHooks.cpp).  putFileContinue sends the reply.
    virtual void putFileStart(const char* path, const char* localPath);
    virtual void putFileContinue(FILE* stream, long long length);
    virtual void putFileEnd(int mode, long long modificationTime);
    // Accepts a medium type other than "CD-R"/"CD-RW" or throws (DVDplusRW).
    virtual void setMediumType(const char* type);
    // The capability HINT lines of the greeting.
    virtual void sendCapabilities();

    // ---- Life cycle --------------------------------------------------------
    // Greeting, admission, then the command loop until `terminate`.
    void run();
    // Reads and executes one command line.
    void readCommand();
    // Reloads the configuration now if no connection is open, otherwise
    // leaves it to the last handler to end.
    static void requestReload();
    static int getOpenConnections();

    // ---- Replies (connection thread only) ----------------------------------
    // Final replies "OK <text>" / "ERR <text>", one per command; texts are
    // cut at 8191 bytes and at their first LF.  Pass client-supplied text as
    // ok("%s", text).
    void ok(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Tagged line "<tag> <text>"; text is taken over; a text holding a LF is
    // logged and not sent.
    void toClient(const char* tag, String* text);
    void toClientf(const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Coded line "<code> <text>", also logged at `level` when it is 9 or
    // less; text is taken over.
    void sendCoded(int code, String* text, int level);
    // Writes raw bytes to the client unless offline; write errors are
    // ignored (the next read meets the end of the stream).
    void sendRaw(const char* data, int length);

    // ---- Protocol helpers ---------------------------------------------------
    // Undoes the client's word encoding for this connection's protocol.
    void decodeWord(char* word) const;
    // A file name encoded for a reply line; the caller frees it with free().
    static char* encodeName(const char* text);
    // Fails with "file name contains /../" when a part of path is "..".
    static void checkPath(const char* path);
    // Reads one line while a job waits; non-zero: give up the wait.
    int filterCancel(int hasInput);
    // Waits until `key` has a rank of at most `limit` in `queue`; 0, or
    // non-zero when the client cancelled.
    int waitForService(Queue* queue, int limit, int key);
    // Closes the writer's tray so that the medium is examined again; the
    // disc-job code gives it its body.
    void loadWriter();
    // True once a "login" succeeded on this connection.
    bool isLoggedIn() const;

    // ---- Activity logs ------------------------------------------------------
    void logConnect();
    void saveLineStr();

    // ---- Per-connection texts ---------------------------------------------
    // Every text field holds either the shared "unknown" text (which tells
    // "never set") or a copy owned by the handler.
    static const char* const unknown;
    void setText(const char*& field, const char* value);

    // ---- Per-connection state (see the class comment) -----------------------
    int connectionNo = 0;
    int readerIndex = -1;
    int writerIndex = -1;
    time_t connectStart = 0;
    time_t sessionStart = 0;
    time_t burnRequested = 0;
    time_t writeStart = 0;
    int fd = -1;
    FILE* inStream = nullptr;
    char lineStr[lineSize] = {};
    int runCounter = 0;
    int bytesReceived = 0;
    int openCommands = 0;
    int offline = 0;
    int pendingLine = 0;
    String peerName;
    const char* systemName = unknown;
    const char* systemVersion = unknown;
    const char* clientUser = unknown;
    const char* clientHost = unknown;
    const char* userID = unknown;
    const char* passwordHash = unknown;
    bool reloadBeforeVerify = true;
    int showCdrecord = 0;
    int showMkisofs = 0;
    BurnOptions options;
    MediumInfo medium;
    Session* session = nullptr;
    char* autoSessionName = nullptr;
    FILE* projectFile = nullptr;
    int terminate = 0;

    // The words of the line being executed (after decoding).
    CommandWords words;

    // ---- Process-wide connection bookkeeping -------------------------------
    static std::mutex connectionsLock;
    static int openConnections;
    static int nextConnectionNo;
    static bool reloadPending;

private:
    // Reads the next piece of at most lineSize - 1 bytes of the client's
    // stream into lineStr; false at the end of the stream.
    bool readLineStr();
    void greeting();
    void sendGreetingFile();
    void execute();
    void dispatch();
    bool recordIntoProject();
    void reply(const char* kind, const char* format, va_list args);
    void closeSession();
    static void reloadLocked();
};

#endif
