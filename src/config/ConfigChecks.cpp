// Start-up environment checks, run by Config::reload: the server's rights,
// its own copies of the writing tools, the tool versions, the drives' device
// files and the ownership of its directories.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Process.h"

namespace {

// A tool that prints nothing for this long while it is asked for its
// version is taken as hung; the reload then reports "timeout".
const int toolTimeoutSeconds = 60;

struct ToolOutput {
    std::vector<std::string> lines;
    int result = -1;
};

ToolOutput runTool(const char* path, std::initializer_list<const char*> args) {
    Process p(path);
    for (const char* a : args) p.addArg("%s", a);
    p.logCommandLine();
    p.start(nullptr, false);
    ToolOutput out;
    while (const char* line = p.readLine(toolTimeoutSeconds)) out.lines.emplace_back(line);
    out.result = p.getResult();
    return out;
}

std::string helpPage(const char* name) {
    return std::string("/config/error/") + name + ".html";
}

[[noreturn]] void fail(const std::string& message, const std::string& help) {
    throw new Exception(String(message.c_str()), String(help.c_str()));
}

[[noreturn]] void fail(const std::string& message) {
    throw new Exception(String(message.c_str()));
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

std::string withoutTrailingSlashes(const char* path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

FilePtr openForReading(const char* path) {
    return FilePtr(fopen(path, "rb"), fclose);
}

// 0: equal; 1: differ.
bool sameContents(FILE* a, FILE* b) {
    char bufA[65536], bufB[65536];
    for (;;) {
        size_t na = fread(bufA, 1, sizeof bufA, a);
        size_t nb = fread(bufB, 1, sizeof bufB, b);
        if (na != nb || memcmp(bufA, bufB, na) != 0) return false;
        if (na == 0) return !ferror(a) && !ferror(b);
    }
}

// The owner's, else the group's, else the others' read and write bits.
bool readWritable(const struct stat& st, uid_t uid, gid_t gid) {
    if (st.st_uid == uid) return (st.st_mode & 0600) == 0600;
    if (st.st_gid == gid) return (st.st_mode & 060) == 060;
    return (st.st_mode & 06) == 06;
}

// Applies test to path and, for a directory, to everything below it;
// symbolic links are not followed.  Entries that vanish while the walk runs
// are passed over.
bool everyEntry(const std::string& path, const std::function<bool(const struct stat&)>& test) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!test(st)) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) return false;
    while (const struct dirent* e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (!everyEntry(path + "/" + e->d_name, test)) return false;
    }
    return true;
}

void logVersionLine(const char* tool, const std::string& line) {
    theLog.log(2, String::tmp.append(tool)->append(": ")->append(line.c_str()));
}

// Runs an audio tool and returns the version text of the first line that
// parse accepts ("" when none does).
std::string audioToolVersion(const char* tool, const char* path, const char* arg,
                             const std::function<bool(const char*, std::string&)>& parse) {
    ToolOutput out = runTool(path, {arg});
    if (out.lines.empty())
        fail(std::string("Cannot run ") + tool + " (" + path + ")", helpPage(tool));
    for (const std::string& line : out.lines) {
        std::string version;
        if (parse(line.c_str(), version)) {
            logVersionLine(tool, line);
            return version;
        }
    }
    theLog.log(2, String::tmp.append("Config: no version line from ")->append(path));
    return "";
}

// sscanf into one or two buffers as long as the line, so that no word can
// overflow them.
bool scanWord(const char* line, const char* pattern, std::string& word) {
    std::vector<char> buf(strlen(line) + 1);
    if (sscanf(line, pattern, buf.data()) != 1) return false;
    word = buf.data();
    return true;
}

bool scanTwo(const char* line, const char* pattern, std::string& first, std::string& second) {
    std::vector<char> a(strlen(line) + 1), b(strlen(line) + 1);
    if (sscanf(line, pattern, a.data(), b.data()) != 2) return false;
    first = a.data();
    second = b.data();
    return true;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

void Config::checkCopy(const char* tool) {
    std::string base = tool;
    const char* copy = getActiveValue((base + "InternalPath").c_str());
    FilePtr copyFile = openForReading(copy);
    if (!copyFile) return;
    const char* installed = getActiveValue((base + "Path").c_str());
    if (installed[0] == '\0') return;
    FilePtr installedFile = openForReading(installed);
    if (!installedFile) {
        setProblem(80, String((base_cat:
