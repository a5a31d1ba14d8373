/*
 * Receives files and tracks from the client and links files that are already on the server into
 * the open session. A handler checks its words, the session and the path, then passes the work to
 * the session or the Server object. For commands followed by data the order matters: the length is
 * parsed first, because from then on a failed check can drop the announced bytes through
 * checkBeforeData. The link commands build a path with exportPath and accept it if insideExport
 * agrees; the listing commands use the same pair.
 */
#include "server/DataCommands.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "server/CommandLine.h"
#include "server/Server.h"
#include "spool/Session.h"

namespace {

void requireArgs(const Server& s, int count) {
    if (s.words.args() != count) throw new Exception("error in command");
}

void requireSession(const Server& s) {
    if (s.session == nullptr) throw new Exception("no open session");
}

// An upload length: decimal, not negative.
long long lengthArg(const char* text) {
    // Zero is accepted and stands for an upload without data. A failure here is thrown outside
    // checkBeforeData, as there is no length to discard by.
    long long length;
    if (!CommandLine::parseDecimal(text, &length) || length < 0)
        throw new Exception("error in command");
    return length;
}

int octalArg(const char* text) {
    int value;
    if (!CommandLine::parseOctal(text, &value)) throw new Exception("error in command");
    return value;
}

long long decimalArg(const char* text) {
    long long value;
    if (!CommandLine::parseDecimal(text, &value)) throw new Exception("error in command");
    return value;
}

// Runs the checks of an upload command; when one fails, the announced data
// is taken off the stream before the failure is reported.
template <typename F>
void checkBeforeData(Server& s, long long length, F&& checks) {
    try {
        checks();
    } catch (Exception*) {
        discardInput(s.inStream, length);
        // Rethrows the same pointer, so the exception must not be deleted here; the handler
        // further out takes it over.
        throw;
    }
}

// bytesReceived is a statistic: it stops at its largest value instead of
// overflowing.  The length may be as large as a long long gets, so the room
// left is compared instead of the sum.
void countReceived(Server& s, long long length) {
    // With bytesReceived at 2147483000 the room is 647: a length of 600 is added, while 1000 sets
    // the counter to INT_MAX.
    const long long room = INT_MAX - static_cast<long long>(s.bytesReceived);
    s.bytesReceived = length >= room ? INT_MAX : static_cast<int>(s.bytesReceived + length);
}

std::string defaultExportDir() {
    ConfigItem* item = config.getItem("exportDir");
    // toString hands over a new String, which is deleted on return, after its text has been copied
    // into the result.
    std::unique_ptr<String> text(item->defaultValue->toString());
    return text->cString();
}

}  // namespace

std::string DataCommands::exportPath(const char* base, const char* path) {
    // Base "/srv/export" with path "music/" gives "/srv/export/music", and with path "/" it gives
    // the base itself. The size test below keeps a lone "/" from becoming empty.
    std::string p = std::string(base) + "/" + path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool DataCommands::insideExport(const char* base, const std::string& path) {
    // With a null buffer realpath allocates its result by malloc, hence free as the deleter. It
    // gives null for a path that does not exist, which counts as outside.
    std::unique_ptr<char, void (*)(void*)> root(realpath(base, nullptr), free);
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
    if (!root || !real) return false;
    std::string r = root.get();
    std::string p = real.get();
    // Root "/" needs its own case, since the separator test below looks for a "/" after the base,
    // and "/" already ends in one.
    if (p == r || r == "/") return true;
    // The character after the prefix must be a separator: for base "/srv/export" the path
    // "/srv/export2/a" shares all 11 characters, but "2" follows, so it is outside.
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

void DataCommands::discardRefusedUpload(Server& s) {
    const char* name = s.words.w[0];
    const char* lengthWord = nullptr;
    // The position of the length differs by command, and the argument counts must match those the
    // handlers require. With a wrong count the handler itself would throw before reading data, so
    // nothing is read here either.
    if (strcasecmp(name, "putFile") == 0 && s.words.args() == 4) lengthWord = s.words.w[2];
    else if (strcasecmp(name, "putTrack") == 0 && s.words.args() == 2) lengthWord = s.words.w[2];
    else if (strcasecmp(name, "putFileContinue") == 0 && s.words.args() == 1)
        lengthWord = s.words.w[1];
    if (lengthWord == nullptr) return;
    long long length;
    if (CommandLine::parseDecimal(lengthWord, &length) && length > 0)
        discardInput(s.inStream, length);
}

void DataCommands::mkdir(Server& s) {
    requireArgs(s, 3);
    // The mode is read as octal, so "755" becomes 493. Both numbers are parsed before the session
    // is looked at, so a malformed command is reported first.
    int mode = octalArg(s.words.w[2]);
    long long mtime = decimalArg(s.words.w[3]);
    requireSession(s);
    Server::checkPath(s.words.w[1]);
    s.session->mkdir(s.words.w[1], mode, mtime);
    s.ok("%s", "directory created");
}

void DataCommands::putFile(Server& s) {
    requireArgs(s, 4);
    long long length = lengthArg(s.words.w[2]);
    int mode = 0;
    long long mtime = 0;
    // These two words are parsed inside the check because the length is already known, and a bad
    // mode must not leave the file's bytes to be read as commands.
    checkBeforeData(s, length, [&] {
        mode = octalArg(s.words.w[3]);
        mtime = decimalArg(s.words.w[4]);
    });
    countReceived(s, length);
    checkBeforeData(s, length, [&] {
        requireSession(s);
        Server::checkPath(s.words.w[1]);
    });
    s.session->putFile(s.inStream, s.words.w[1], length, mode, mtime);
    s.ok("%s", "file stored");
}

void DataCommands::putFileStart(Server& s) {
    // No data follows this command, so its checks may throw directly. The second argument is
    // optional and passed on as an empty string when absent.
    if (s.words.args() != 1 && s.words.args() != 2) throw new Exception("error in command");
    requireSession(s);
    Server::checkPath(s.words.w[1]);
    s.putFileStart(s.words.w[1], s.words.args() == 2 ? s.words.w[2] : "");
    s.ok("%s", "file created");
}

void DataCommands::putFileContinue(Server& s) {
    requireArgs(s, 1);
    long long length = lengthArg(s.words.w[1]);
    countReceived(s, length);
    checkBeforeData(s, length, [&] { requireSession(s); });
    s.putFileContinue(s.inStream, length);
}

void DataCommands::putFileEnd(Server& s) {
    requireArgs(s, 2);
    int mode = octalArg(s.words.w[1]);
    long long mtime = decimalArg(s.words.w[2]);
    requireSession(s);
    s.putFileEnd(mode, mtime);
    s.ok("%s", "file closed");
}

void DataCommands::putTrack(Server& s) {
    requireArgs(s, 2);
    long long length = lengthArg(s.words.w[2]);
    const char* type = s.words.w[1];
    countReceived(s, length);
    // newTrack is called inside the check too, so that the data is also dropped when the session
    // refuses the track. Types other than mp3, ogg and wav skip the configuration tests.
    checkBeforeData(s, length, [&] {
        requireSession(s);
        bool mp3 = strcasecmp(type, "mp3") == 0;
        bool ogg = strcasecmp(type, "ogg") == 0;
        if (mp3 || ogg || strcasecmp(type, "wav") == 0) {
            if (!config.getActiveBoolean("audioCDSupport")) throw new Exception("no audio CD support");
            if (mp3 && !config.getActiveBoolean("MP3decoding")) throw new Exception("no MP3 decoding");
            if (ogg && !config.getActiveBoolean("oggDecoding")) throw new Exception("no ogg decoding");
        }
        // "continue" adds the data to the current track instead of starting one; unlike the audio
        // types it is compared with regard to case.
        if (strcmp(type, "continue") != 0) s.session->newTrack(type, false);
    });
    s.session->appendToTrack(s.inStream, length);
    s.ok("%s", "file stored");
}

void DataCommands::remove(Server& s) {
    requireArgs(s, 1);
    requireSession(s);
    Server::checkPath(s.words.w[1]);
    s.session->remove(s.words.w[1]);
    s.ok("%s", "file removed");
}

void DataCommands::linkFile(Server& s) {
    requireArgs(s, 2);
    requireSession(s);
    Server::checkPath(s.words.w[1]);
    Server::checkPath(s.words.w[2]);
    const char* active = config.getActiveValue("exportDir");
    std::string source = exportPath(active, s.words.w[1]);
    // A file not found inside the configured directory is looked for once more in the default one,
    // with the same test against that base. linkTrack has no such second try.
    if (!insideExport(active, source)) {
        std::string fallback = defaultExportDir();
        source = exportPath(fallback.c_str(), s.words.w[1]);
        if (!insideExport(fallback.c_str(), source))
            throw new Exception("File %s does not exist on the server", s.words.w[1]);
    }
    s.session->linkFile(source.c_str(), s.words.w[2]);
    s.ok("%s", "file linked");
}

void DataCommands::linkTrack(Server& s) {
    requireArgs(s, 2);
    requireSession(s);
    Server::checkPath(s.words.w[1]);
    const char* active = config.getActiveValue("exportDir");
    std::string source = exportPath(active, s.words.w[1]);
    if (!insideExport(active, source))
        throw new Exception("Track %s does not exist on the server", s.words.w[1]);
    s.session->linkTrack(source.c_str(), s.words.w[2]);
    s.ok("%s", "track linked");
}
