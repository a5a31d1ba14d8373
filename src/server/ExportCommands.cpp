/*
 * Answers questions about the export directory. Both commands build the path with
 * DataCommands::exportPath and have insideExport resolve its links before the file is examined.
 * Results go out as HINT lines, one per entry for list and a single one for stat, and the ok
 * answer ends them. Audio files also get their type and playing time from audioInfo.
 */
#include "server/ExportCommands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/AudioInfo.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "server/DataCommands.h"
#include "server/Server.h"

namespace {

void requireArgs(const Server& s, int count) {
    if (s.words.args() != count) throw new Exception("error in command");
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string ExportCommands::audioInfo(const std::string& path, const std::string& name) {
    const char* kind = nullptr;
    // The type is taken from the name's ending, in all lower or all upper case: "a.Mp3" gets no
    // audio text. The blanks around the type separate the fields, so a song of 185 seconds adds "
    // MP3 185".
    if (endsWith(name, ".mp3") || endsWith(name, ".MP3")) kind = " MP3 ";
    else if (endsWith(name, ".ogg") || endsWith(name, ".OGG")) kind = " OGG ";
    else if (endsWith(name, ".wav") || endsWith(name, ".WAV")) kind = " WAV ";
    if (kind == nullptr) return "";
    int seconds = 0;
    // list passes an empty path for an entry outside the export directory, whose file must not be
    // opened; it gets 0 seconds.
    if (path.empty()) return kind + std::to_string(seconds);
    try {
        seconds = playingTimeOf(path.c_str());
    } catch (Exception* e) {
        // One unreadable file must not spoil the whole listing.
        delete e;
    }
    if (seconds < 0) seconds = 0;
    return kind + std::to_string(seconds);
}

void ExportCommands::list(Server& s) {
    requireArgs(s, 1);
    Server::checkPath(s.words.w[1]);
    const char* root = config.getActiveValue("exportDir");
    std::string dir = DataCommands::exportPath(root, s.words.w[1]);
    DIR* d = DataCommands::insideExport(root, dir) ? opendir(dir.c_str()) : nullptr;
    if (d == nullptr) throw new Exception("not a directory");
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    // All names are collected first, so the directory is closed before the loop below, where an
    // exception would leave it open.
    closedir(d);
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        // An entry whose link leads out of the export directory is shown
        // as one that cannot be examined.
        struct stat st;
        bool inside = DataCommands::insideExport(root, path);
        bool known = inside && ::stat(path.c_str(), &st) == 0;
        bool isDir = known && S_ISDIR(st.st_mode);
        long long size = known ? static_cast<long long>(st.st_size) : 0;
        char* encoded = Server::encodeName(name.c_str());
        std::string audio = isDir ? "" : audioInfo(inside ? path : "", name);
        s.toClientf("HINT", "%s %lld %s%s", isDir ? "d" : "f", size, encoded, audio.c_str());
        free(encoded);
    }
    s.ok("%s", "list done");
}

void ExportCommands::stat(Server& s) {
    requireArgs(s, 1);
    Server::checkPath(s.words.w[1]);
    const char* root = config.getActiveValue("exportDir");
    std::string path = DataCommands::exportPath(root, s.words.w[1]);
    struct stat st;
    // The leading "::" is needed, as plain stat would name this member function.
    if (!DataCommands::insideExport(root, path) || ::stat(path.c_str(), &st) != 0)
        throw new Exception("does not exist");
    bool isDir = S_ISDIR(st.st_mode);
    // The path serves as the name too, since audioInfo looks at its ending alone.
    std::string audio = isDir ? "" : audioInfo(path, path);
    s.toClientf("HINT", "%s %lld%s", isDir ? "d" : "f", static_cast<long long>(st.st_size),
                audio.c_str());
    s.ok("%s", "");
}
