/*
 * Ties a spool session to a connection and reads or writes project files below the user's own
 * directory. The handlers take their arguments from s.words, send HINT lines first and end with
 * ok, while most failures leave as a thrown Exception pointer. The open session, its automatic
 * name and the project file live in the Server object, so they carry over from one command to the
 * next. Project commands check the login, the user ID and the name before any file is touched.
 */
#include "server/SessionCommands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "server/Server.h"
#include "spool/File.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

// Word 0 is the command itself, so count covers the words from w[1] on.
void requireArgs(const Server& s, int count) {
    if (s.words.args() != count) throw new Exception("error in command");
}

// theStore is null after Services::clear() and stays so while the configuration holds an error,
// hence the check at each use.
Store& store() {
    if (theStore == nullptr) throw new Exception("store == NULL");
    return *theStore;
}

// Clearing the pointer makes a second call harmless, because deleting null does nothing.
void dropSession(Server& s) {
    delete s.session;
    s.session = nullptr;
}

void closeProject(Server& s) {
    if (s.projectFile != nullptr) {
        fclose(s.projectFile);
        s.projectFile = nullptr;
    }
}

// Common part of newSession and openSession. Without a login a given name does not choose the
// session: connection 7 gets the name "0007" and an owner that starts with ":", which keeps it
// apart from the account of the same user ID.
void open(Server& s, bool discardOld) {
    if (s.words.args() > 1) throw new Exception("error in command");
    bool named = s.words.args() == 1;
    char number[32];
    snprintf(number, sizeof number, "%04d", s.connectionNo);
    std::string name = named ? s.words.w[1] : number;
    std::string owner = s.userID;
    if (!s.isLoggedIn()) {
        owner = std::string(":") + s.userID;
        name = number;
    }
    // Fetched before the old session is dropped, so a missing store leaves the connection as it
    // was.
    Store& st = store();
    // If createSession throws after this, the connection is left with no session rather than with
    // a stale pointer.
    dropSession(s);
    s.session = st.createSession(&s, owner.c_str(), name.c_str(), discardOld);
    const char* id = s.session->id().cString();
    // An automatically named session lasts until the next successful open. If the ID is unchanged,
    // removal is skipped because it would hit the session just opened.
    if (s.autoSessionName != nullptr) {
        // The new session is open whatever happens to the old one; an old
        // one that another connection has opened meanwhile stays.
        if (strcmp(s.autoSessionName, id) != 0) {
            try {
                st.remove(s.autoSessionName);
            } catch (Exception* e) {
                ExceptionPtr owned(e);
                theLog.log(3, String::tmp.append("newSession: ")->append(owned->cString()));
            }
        }
        free(s.autoSessionName);
        s.autoSessionName = nullptr;
    }
    // Marks the session for removal at the next open. A logged-in user's named session is not
    // marked and so is kept.
    if (!s.isLoggedIn() || !named) s.autoSessionName = strdup(id);
    if (!discardOld) {
        s.toClientf("HINT", "files %d", s.session->files());
        s.toClientf("HINT", "tracks %d", s.session->tracks());
    }
    s.options.reset();
    if (named) {
        std::string volume = s.words.w[1];
        // Only the volume ID is cut, to 32 bytes; the session was already created under the full
        // name.
        if (volume.size() > 32) volume.resize(32);
        s.options.volumeID.assign(volume.c_str());
    }
    s.ok("%s", "");
    s.sessionStart = time(nullptr);
}

void requireLogin(const Server& s) {
    if (!s.isLoggedIn()) throw new Exception("Not logged in.");
}

std::string projectPath(const Server& s, const char* name) {
    Server::checkPath(name);
    std::string path = SessionCommands::projectDir(s, "Cannot open ") + "/" + name;
    // A path of 1023 bytes still passes, one of 1024 is refused.
    if (path.size() > 1023) throw new Exception("Cannot open %s", path.c_str());
    return path;
}

// Opens the project file `name` below the user's project directory without
// following a symbolic link anywhere below that directory, so that a link
// placed there cannot make a project read or write another file.  For
// writing, missing directories are created (mode 0700) and the file is
// truncated.  Only regular files are opened (a FIFO would block).  Null
// when the file cannot be opened.
FILE* openProjectFile(const Server& s, const char* name, bool forWriting) {
    std::string dir = SessionCommands::projectDir(s, "Cannot open ");
    // The result is not needed: if the directory could not be made, opening it below fails and
    // gives null.
    if (forWriting) File(dir).mkdirs();
    std::vector<std::string> parts;
    // Splits the name into components, so "a//b/./c" gives a, b and c. Callers run projectPath on
    // the name first, as ".." gets no special treatment here.
    for (const char* p = name; *p != 0;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != 0 && *end != '/') ++end;
        std::string part(p, static_cast<size_t>(end - p));
        if (!part.empty() && part != ".") parts.push_back(part);
        p = end;
    }
    if (parts.empty()) return nullptr;
    // Opened without O_NOFOLLOW, so the project directory itself may be a link; the ban starts
    // below it.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Steps through all parts but the last. fd is the deepest directory reached so far, and its
    // predecessor is closed at each step, so one descriptor remains to close afterwards.
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The second openat repeats O_NOFOLLOW, so a link that replaces the new directory in
        // between is refused too.
        if (next < 0 && errno == ENOENT && forWriting && mkdirat(fd, part, 0700) == 0)
            next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return nullptr;
    // O_NONBLOCK keeps the open from waiting on a FIFO. O_TRUNC is left out because nothing may be
    // emptied before the type is known.
    int flags = (forWriting ? O_WRONLY | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int file = openat(fd, parts.back().c_str(), flags, 0666);
    close(fd);
    if (file < 0) return nullptr;
    struct stat st;
    // The order matters: the type is checked first, then F_SETFL with 0 clears O_NONBLOCK for
    // normal stdio use, and truncation comes last.
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(file, F_SETFL, 0) != 0 ||
        (forWriting && ftruncate(file, 0) != 0)) {
        close(file);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FILE* f = fdopen(file, forWriting ? "w" : "r");
    if (f == nullptr) close(file);
    return f;
}

}  // namespace

std::string SessionCommands::projectDir(const Server& s, const char* failure) {
    std::string dir = std::string(config.getHomeDir()) + "/" + s.userID;
    // The user ID is one directory name: it must not climb out of homeDir.
    const char* id = s.userID;
    // An empty ID or "." would name homeDir itself, and ".." its parent.
    if (id[0] == 0 || strchr(id, '/') != nullptr || strcmp(id, ".") == 0 || strcmp(id, "..") == 0)
        throw new Exception("%s%s", failure, dir.c_str());
    return dir;
}

void SessionCommands::newSession(Server& s) { open(s, true); }

void SessionCommands::openSession(Server& s) { open(s, false); }

// Succeeds without an open session as well. autoSessionName stays set, so the next open still
// removes that session.
void SessionCommands::closeSession(Server& s) {
    dropSession(s);
    s.ok("%s", "");
}

// A wrong word count is answered with an error line here instead of an exception.
void SessionCommands::getSessionInfo(Server& s) {
    if (s.words.args() != 1) {
        s.error("in command %s", s.words.w[0]);
        return;
    }
    int files = 0, tracks = 0, size = 0;
    store().sessionInfo(s.userID, s.words.w[1], &files, &tracks, &size);
    s.toClientf("HINT", "files %d", files);
    s.toClientf("HINT", "tracks %d", tracks);
    s.ok("%s", "");
}

// Lists at most 100 sessions, the size of the array handed to the store.
void SessionCommands::listSessions(Server& s) {
    String* names[100];
    int n = store().listSessions(s.userID, names, 100);
    for (int i = 0; i < n; ++i) s.toClient("HINT", names[i]);
    s.ok("%s", "");
}

void SessionCommands::listProjects(Server& s) {
    requireArgs(s, 0);
    std::string dir = projectDir(s, "Cannot open the directory ");
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) throw new Exception("Cannot open the directory %s", dir.c_str());
    // The entries are collected and the directory closed before the store is asked, so an
    // exception from there cannot leak the open directory.
    std::vector<std::pair<std::string, long long>> entries;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // A link in the project directory tells nothing about its target.
        struct stat st;
        // An entry that vanishes between readdir and fstatat is still listed, with time 0.
        long long mtime = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mtime : 0;
        entries.emplace_back(e->d_name, mtime);
    }
    closedir(d);
    for (const auto& [entry, mtime] : entries) {
        int files = 0, tracks = 0, size = 0;
        store().sessionInfo(s.userID, entry.c_str(), &files, &tracks, &size);
        char* encoded = Server::encodeName(entry.c_str());
        s.toClientf("HINT", "%s %d %d %d %lld", encoded, files, tracks, size, mtime);
        free(encoded);
    }
    s.ok("%s", "");
}

void SessionCommands::saveProject(Server& s) {
    requireArgs(s, 1);
    requireLogin(s);
    std::string path = projectPath(s, s.words.w[1]);
    // Closing flushes the previous project. Done after the truncation, it could write old buffered
    // text into the new file when both names are the same.
    closeProject(s);
    s.projectFile = openProjectFile(s, s.words.w[1], true);
    if (s.projectFile == nullptr) throw new Exception("Cannot open %s", path.c_str());
    theLog.log(3, String::tmp.append("project ")->append(path.c_str())->append(" started"));
    s.ok("%s", "");
}

void SessionCommands::loadProject(Server& s) {
    requireArgs(s, 1);
    requireLogin(s);
    std::string path = projectPath(s, s.words.w[1]);
    // Flushes a project still being saved, so that loading the same name sees all its lines.
    closeProject(s);
    FILE* f = openProjectFile(s, s.words.w[1], false);
    if (f == nullptr) throw new Exception("Cannot open %s", path.c_str());
    char line[1024];
    // fgets takes up to 1023 bytes at a time, so a longer line goes out as several HINT lines.
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        s.toClientf("HINT", "%s", line);
    }
    fclose(f);
    s.ok("%s", "");
}
