// Start-up environment checks, run by Config::reload: the server's rights,
// its own copies of the writing tools, the tool versions, the drives' device
// files and the ownership of its directories.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/ConfigPaths.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Process.h"
#include "core/UniqueFile.h"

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

// Help texts are formatted into a buffer of 4096 bytes.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

UniqueFile openForReading(const char* path) { return UniqueFile(fopen(path, "rb")); }

bool sameContents(FILE* a, FILE* b) {
    std::vector<char> bufA(65536), bufB(65536);
    for (;;) {
        size_t na = fread(bufA.data(), 1, bufA.size(), a);
        size_t nb = fread(bufB.data(), 1, bufB.size(), b);
        if (na != nb || memcmp(bufA.data(), bufB.data(), na) != 0) return false;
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

// sscanf into buffers as long as the line, so that no word can overflow.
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

using VersionParser = bool (*)(const char* line, std::string& version);

// Runs an audio tool and returns the version text of the first line that
// parse accepts ("" when none does).
std::string audioToolVersion(const char* tool, const char* path, const char* arg,
                             VersionParser parse) {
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

// "Version 0.59r (1999/Jun/15)" of old releases; "\tversion 1.31.2; written
// and copyright by ..." of the --longhelp of 1.x; "mpg123 1.31.2" of its
// --version.
bool parseMpg123Version(const char* line, std::string& version) {
    if (scanWord(line, "Version %s", version)) return true;
    if (scanWord(line, " version %[^; \t]", version)) return isdigit((unsigned char)version[0]);
    if (scanWord(line, "mpg123 %[^; \t]", version)) return isdigit((unsigned char)version[0]);
    return false;
}

// "ogg123 1.0rc3: ..." gives the text after the first word up to ":";
// "ogg123 from vorbis-tools 1.4.2" gives "1.4.2".
bool parseOgg123Version(const char* line, std::string& version) {
    std::string first;
    if (!scanTwo(line, "%s %[^:]", first, version)) return false;
    if (startsWith(version, "from vorbis-tools ")) version.erase(0, strlen("from vorbis-tools "));
    return true;
}

// "sox: Version 12.17.9" of old releases, "sox:      SoX v14.4.2" of 14.x.
bool parseSoxVersion(const char* line, std::string& version) {
    std::string name;
    return scanTwo(line, "%[^:]: Version %s", name, version) ||
           scanTwo(line, "%[^:]: SoX v%s", name, version);
}

}  // namespace

void Config::checkCopy(const char* tool) {
    std::string base = tool;
    const char* copy = getActiveValue((base + "InternalPath").c_str());
    UniqueFile copyFile = openForReading(copy);
    if (!copyFile) return;
    const char* installed = getActiveValue((base + "Path").c_str());
    if (installed[0] == '\0') return;
    UniqueFile installedFile = openForReading(installed);
    if (!installedFile) {
        setProblem(80, ("Cannot read " + base + " (" + installed + ")").c_str(),
                   helpPage(tool).c_str());
        return;
    }
    if (!sameContents(copyFile.get(), installedFile.get()))
        setProblem(80, ("The copy of " + base + " is not up to date").c_str(),
                   helpPage(tool).c_str());
}

void Config::checkRunAsRoot(const char* path) {
    // The virtual drives need no rights, and demanding set-user-id root
    // programs would refuse every client of an unprivileged test instance.
    if (getActiveBoolean("simulation")) return;

    struct stat st;
    if (stat(path, &st) != 0) fail(std::string("Cannot find ") + path);
    if (geteuid() == 0) return;

    std::string message = format("Cannot run %s as root.", path);
    if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0)
        fail(message, format("Try one of\n<ul>\n<li>run<br>[chown root.%s %s<br>\nchmod 4750 %s]"
                             "</li>\n<li>set <b>user=root</b> in %s-root (not recommended)</li>"
                             "</ul>",
                             getGroup(), path, path, configPath));

    bool groupMayRun = (st.st_mode & S_IXGRP) != 0 && st.st_gid == (gid_t)getGroupId();
    bool othersMayRun = (st.st_mode & S_IXOTH) != 0;
    if (!groupMayRun && !othersMayRun) {
        std::unique_ptr<String> groupName(groupNameOf((int)st.st_gid));
        std::string fileGroup =
            groupName ? groupName->cString() : std::to_string((long long)st.st_gid);
        fail(message, format("Try one of\n<ul>\n<li>set <b>group=%s</b> in %s-root</li>\n"
                             "<li>set <b>user=root</b> in %s-root</li></ul>",
                             fileGroup.c_str(), configPath, configPath));
    }
}

void Config::checkGrowisofs() {
    std::string help = helpPage("dvd+rw-tools");
    std::unique_ptr<String> path(getProgramPath("growisofs"));
    ToolOutput out = runTool(path->cString(), {"-version"});
    // The message names the program that was run: in simulation mode that
    // is the stand-in, not growisofsPath.
    if (out.lines.empty())
        fail(std::string("Cannot run growisofs (") + path->cString() + ")", help);

    const std::string& line = out.lines[0];
    std::string version = programVersions[growisofsVersion].cString();
    size_t by = line.find("growisofs by"), v = line.find("version ");
    if (startsWith(line, "growisofs "))
        version = line.substr(10);
    else if (by != std::string::npos && v != std::string::npos)
        version = line.substr(v + 8);

    int major = 0, minor = 0;
    if (sscanf(version.c_str(), "%d.%d", &major, &minor) != 2)
        fail("Unexpected output of \"growisofs -version\"", help);
    if (major < 5 || (major == 5 && minor < 10))
        fail(format("growisofs %d.%d is to old", major, minor), help);

    size_t comma = version.find(',');
    if (comma != std::string::npos && comma > 0) version.erase(comma);
    programVersions[growisofsVersion].assign(version.c_str());
    logVersionLine("growisofs", line);
}

void Config::checkMkisofs() {
    const char* path = getActiveValue("mkisofsPath");
    ToolOutput out = runTool(path, {"-version"});
    std::string line;
    bool found = false;
    for (const std::string& l : out.lines) {
        if (l.find(".mkisofsrc") != std::string::npos) continue;
        // genisoimage opens with a line that names a fake mkisofs version;
        // the line that names the program itself tells the truth.
        if (!found || startsWith(l, "genisoimage ")) line = l;
        found = true;
    }
    if (!found) fail("Cannot run mkisofs");
    if (out.result != 0) fail("Error running mkisofs -version");

    std::string name, version;
    if (!scanTwo(line.c_str(), "%s %s", name, version)) fail("Cannot get the version of mkisofs");
    programVersions[mkisofsVersion].assign((name + " " + version).c_str());
    logVersionLine("mkisofs", line);
}

void Config::checkCdrecord() {
    std::unique_ptr<String> path(getProgramPath("cdrecord"));
    ToolOutput out = runTool(path->cString(), {"-version"});
    if (out.lines.empty()) fail("Cannot run cdrecord");

    std::string name, version;
    if (!scanTwo(out.lines[0].c_str(), "%s %s", name, version))
        fail("Cannot get version of cdrecord");
    programVersions[cdrecordVersion].assign((name + " " + version).c_str());
    logVersionLine("cdrecord", out.lines[0]);

    checkForResMgrPatch("cdrecord");
    if (out.result != 0) fail("Error running \"cdrecord -version\"");
}

void Config::checkForResMgrPatch(const char* tool) {
    std::unique_ptr<String> path(getProgramPath(tool));
    theLog.log(3, String::tmp.append("Config::checkForResMgrPatch ")->append(path.get()));
    UniqueFile file = openForReading(path->cString());
    if (!file)
        fail(std::string("Cannot read the copy of ") + tool + " (" + path->cString() + ")",
             helpPage(tool));

    std::vector<char> contents;
    contents.reserve(256 * 1024);
    std::vector<char> chunk(128 * 1024);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        contents.insert(contents.end(), chunk.begin(), chunk.begin() + (long)n);
    static const char marker[] = "resmgr";
    if (memmem(contents.data(), contents.size(), marker, sizeof marker - 1) != nullptr)
        fail(std::string(tool) + " with resmgr patch", helpPage("resmgrPatch"));
}

void Config::probeGracetime() {
    std::unique_ptr<String> path(getProgramPath("cdrecord"));
    ToolOutput out = runTool(path->cString(), {"-help"});
    for (const std::string& line : out.lines)
        if (line.find("gracetime=#") != std::string::npos) getItem("gracetime")->setFileFromText("2");
}

void Config::checkRawDevices() {
    if (getActiveBoolean("simulation")) return;
    for (int i = 0; i < writerCount; i++) {
        std::string dev = withoutTrailingSlashes(writers[i].deviceFile.cString());
        struct stat st;
        if (stat(dev.c_str(), &st) != 0) fail("The raw device " + dev + " does not exist!");

        runTool(getActiveValue("rootGatePath"),
                {"-prepareDevice", ("dev=" + dev).c_str(),
                 ("uid=" + std::to_string(getUserId())).c_str()});

        if (access(dev.c_str(), R_OK | W_OK) != 0)
            fail("Cannot read and/or write the raw device " + dev + "!",
                 std::string("Try\n") +
                     "<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>" +
                     "$ chown " + getUser() + " " + dev + "\n$ chmod u+rw" + " " + dev +
                     "</pre></td></tr></table>");
    }
}

void Config::checkMpg123() {
    programVersions[mpg123Version].assign(
        audioToolVersion("mpg123", getActiveValue("mpg123Path"), "--longhelp", parseMpg123Version)
            .c_str());
}

void Config::checkOgg123() {
    programVersions[ogg123Version].assign(
        audioToolVersion("ogg123", getActiveValue("ogg123Path"), "--version", parseOgg123Version)
            .c_str());
}

void Config::checkSox() {
    const char* path = getActiveValue("soxPath");
    programVersions[soxVersion].assign(
        audioToolVersion("sox", path, "-h", parseSoxVersion).c_str());

    // The WAV converter gives its sample size as "-b 16"; a sox that does
    // not take it would fail every WAV track, so find out now.
    ToolOutput probe = runTool(path, {"-n", "-t", ".raw", "-r", "44100", "-b", "16", "-c", "2",
                                      "-", "trim", "0", "0.01"});
    if (probe.result != 0)
        fail(std::string("sox (") + path + ") does not accept \"-b 16\"", helpPage("sox"));
}

void Config::checkPermissions() {
    uid_t uid = (uid_t)getUserId();
    gid_t gid = (gid_t)getGroupId();

    // A missing accounts file is no fault: the first new account creates it.
    const char* accounts = getAccountsFile();
    struct stat st;
    if (stat(withoutTrailingSlashes(accounts).c_str(), &st) == 0 && !readWritable(st, uid, gid))
        fail(std::string("The accountsFile ") + accounts + " is not read and writable by user " +
                 getUser() + " / " + getGroup() + ".",
             std::string("Try\n<ul>\n") + "<li>run<br>[chown " + getUser() + " " + accounts +
                 "]</li></ul>");

    const char* spoolDir = getActiveValue("spoolDir");
    if (!everyEntry(withoutTrailingSlashes(spoolDir),
                    [uid](const struct stat& s) { return s.st_uid == uid; }))
        fail(format("spoolDir %s or a file below it is not owned by user %s.", spoolDir, getUser()),
             format("Try one of\n<ul>\n<li>change <b>spoolDir</b> in %s</li>\n"
                    "<li>run<br>[chown %s %s -R]</li></ul>",
                    configPath, getUser(), spoolDir));

    const char* logDir = getActiveValue("logDir");
    if (!everyEntry(withoutTrailingSlashes(logDir),
                    [uid, gid](const struct stat& s) { return readWritable(s, uid, gid); }))
        fail(format("logDir %s or a file below it is not read and writable by user %s / group %s.",
                    logDir, getUser(), getGroup()),
             format("Try one of\n<ul>\n<li>change <b>logDir</b> in %s</li>\n"
                    "<li>run<br>[chown %s %s -R]</li></ul>",
                    configPath, getUser(), logDir));
}

void Config::chownLogFiles() {
    std::string logDir = getActiveValue("logDir");
    for (const char* name : {"/connects", "/log"})
        if (chown((logDir + name).c_str(), (uid_t)getUserId(), (gid_t)getGroupId()) != 0) {
            // Not there yet or not ours to give: the log opens as it can.
        }
}
