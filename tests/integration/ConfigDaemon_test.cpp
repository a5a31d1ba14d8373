// The configuration files as the real daemon sees them: what it generates in
// an empty configuration directory, how it reports a bad line, and the lines
// it writes to its log.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"

#ifndef TARVEX_BIN_DIR
#error "the build defines TARVEX_BIN_DIR"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as an empty string, so the waiting loops can poll it from
// the start.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The name of the entry of /etc/group or /etc/passwd named `wanted`, else
// the name of the entry with id 0: whom an unknown default falls back to.
std::string accountOr0(const char* file, const std::string& wanted) {
    // The first entry with id 0, used only if the wanted name is nowhere in the file. Both files
    // have the id in the third field: "root:x:0:" splits into root, x and 0.
    std::string byId;
    for (const std::string& line : linesOf(readWhole(file))) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ':');) fields.push_back(f);
        if (fields.size() < 3) continue;
        if (fields[0] == wanted) return wanted;
        if (fields[2] == "0" && byId.empty()) byId = fields[0];
    }
    return byId;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() reads back. The socket
// is closed again so that the daemon can bind the port itself. A failed bind returns 0.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

// True once something accepts on the port. The probe closes at once without sending, so the daemon
// sees a real but empty connection.
bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A tarvexd started on a configuration directory the test prepares, in a
// process group of its own; ended and reaped by the destructor, which also
// removes the directory.
class ConfigDaemon {
public:
    ConfigDaemon() {
        mkdir(path("conf").c_str(), 0755);
    }
    // The body runs before the members are destroyed, so the daemon is dead before scratch goes
    // away.
    ~ConfigDaemon() {
        stop();
    }
    // A copy would be a second owner of the same process and would try to kill and reap it again.
    ConfigDaemon(const ConfigDaemon&) = delete;
    ConfigDaemon& operator=(const ConfigDaemon&) = delete;

    std::string path(const std::string& relative) const { return dir + "/" + relative; }
    std::string configPath() const { return path("conf/config"); }
    std::string output() const { return readWhole(path("stdout.txt")); }

    // Returns true as soon as the fork succeeds. A program that cannot be executed shows only
    // later, when the child ends with status 127 and running() turns false. The strings and arrays
    // the child needs are built before fork(), so that it makes only async-signal-safe calls until
    // execve().
    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            // Inherited values are left out, since a name that appears twice in the environment
            // would leave it open which one counts.
            if (name != "TarvexdConfig" && name != "pidFile" && name != "ASAN_OPTIONS")
                env.push_back(entry);
        }
        env.push_back("TarvexdConfig=" + configPath());
        env.push_back("pidFile=" + path("pid"));
        // A leak report at exit is no concern of these checks.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = std::string(TARVEX_BIN_DIR) + "/tarvexd";
        std::vector<std::string> all = {binary};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string out = path("stdout.txt");

        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // Done here and again in the parent, whichever runs first, so the group exists before
            // stop() can signal it.
            setpgid(0, 0);
            // A fixed mask makes file modes independent of the caller's: a file created with 0666
            // comes out as 0644.
            umask(022);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            if (fd < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            // Blocked signals stay blocked across execve(), so the mask is cleared for the daemon.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(binary.c_str(), argv.data(), envp.data());
            // Reached only if execve() failed. _exit() skips the exit handlers and stdio buffers
            // inherited from the test process.
            _exit(127);
        }
        setpgid(pid, pid);
        return true;
    }

    // Waits (generously) until done() holds or the daemon has ended.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
        const auto begin = Clock::now();
        while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)
                   .count() < timeoutMs) {
            if (done()) return true;
            // done() is asked once more, because the daemon may have finished its output between
            // the first check and its end.
            if (!running()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool running() {
        if (pid <= 0 || ended) return false;
        int status;
        // Reaps the child when it has ended. The flag has to remember this, because a later
        // waitpid() for the same pid returns -1 and would look like a running daemon.
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return !ended;
    }

    // May be called repeatedly: pid is -1 after the first time, so the destructor does nothing
    // more once a test has stopped the daemon. SIGKILL cannot be caught, so the daemon runs no
    // shutdown code that could change the files.
    void stop() {
        if (pid <= 0) return;
        if (running()) {
            kill(pid, SIGKILL);
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Tools it started may outlive it.
        kill(-pid, SIGKILL);
        pid = -1;
    }

    TestDir scratch{"tvx-configdaemon"};
    const std::string& dir = scratch.dir;

private:
    // Also the id of the process group; -1 before the start and after stop().
    pid_t pid = -1;
    bool ended = false;
};

// The complete file, comments and blank lines included. Only group and user depend on the machine:
// cdwriter where such an entry exists, else the name with id 0. The names between @ signs are
// expected literally, not replaced by a host or port.
std::string expectedGeneratedFile() {
    const std::string group = accountOr0("/etc/group", "cdwriter");
    const std::string user = accountOr0("/etc/passwd", "cdwriter");
    return "# Configuration of Tarvexd\n"
           "# See config.html for details\n"
           "\n"
           "\n# 1. Features\n\n"
           "audioCDSupport=on\n"
           "burnProof=off\n"
           "cdrdao=on\n"
           "copySupport=on\n"
           "imageOnTheFly=on\n"
           "laser=on\n"
           "MP3decoding=on\n"
           "simulation=off\n"
           "verify=on\n"
           "\n# 2. Server\n\n"
           "group=" + group + "\n"
           "user=" + user + "\n"
           "portNo=12411\n"
           "statusPortNo=0\n"
           "maxOpenConnections=10\n"
           "\n# 3. Directories\n\n"
           "exportDir=/etc/Tarvexd/export\n"
           "homeDir=/home/Tarvexd\n"
           "logDir=/var/log/Tarvexd\n"
           "spoolDir=/var/spool/Tarvexd\n"
           "\n# 4. Cache\n\n"
           "maxMBytesInSpoolDir=4000\n"
           "maxMBytesPerSession=800\n"
           "maxOpenSessions=3\n"
           "reservedMBytes=10\n"
           "\n# 5. CD-ROM(s) and CD-writer(s)\n\n"
           "CDwriters=auto\n"
           "defaultSpeed=4\n"
           "maxSpeed=8\n"
           "\n# 6. Programs\n\n"
           "cdrdaoPath=/home/Tarvexd/bin/cdrdao\n"
           "cdrecordPath=/home/Tarvexd/bin/cdrecord\n"
           "dvd+rw-formatPath=/usr/bin/dvd+rw-format\n"
           "dvd+rw-mediainfoPath=/usr/bin/dvd+rw-mediainfo\n"
           "growisofsPath=/usr/bin/growisofs\n"
           "mkisofsPath=/usr/bin/mkisofs\n"
           "mpg123Path=/usr/bin/mpg123\n"
           "ogg123Path=/usr/bin/ogg123\n"
           "soxPath=/usr/bin/sox\n"
           "\n# 7. Options\n\n"
           "anonymousUse=on\n"
           "cdrecordArgs=\n"
           "#debug=Process,Server::noDisc()\n"
           "#defaultFilesDir=/etc/Tarvexd/default_files\n"
           "ejectOnDone=on\n"
           "ejectOnReservation=on\n"
           "#eMailOnError=root@localhost\n"
           "logLevel=1\n"
           "logoURL=http://@SERVER@:@PORT@/penguin.png\n"
           "maxCopies=10\n"
           "organization=unknown\n"
           "removeSessions=off\n"
           "showUsers=on\n"
           "waitForCD=10\n";
}

// Permission bits without the file type. A missing file gives 0, which differs from the modes
// expected below.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// For example "123456 T00042 L1 text" matches: six digits, at least five after the T, and a digit
// from 1 to 9 or a star after the L.
const std::regex entryLine(R"(\d{6} T\d{5,} L[1-9*] .*)");
const std::regex repeatLine(R"(repeated \d+ times)");

TEST(ConfigDaemonTest, EmptyConfigurationDirectoryGetsEveryFile) {
    ConfigDaemon daemon;
    // With --stdout the log entries go to stdout.txt, where output() reads them; the other test
    // leaves it out and reads the log file.
    ASSERT_TRUE(daemon.start({"--fg", "--stdout"}));
    // The files are made while the configuration is built, before main runs;
    // the invented editor password comes last.  The generated configuration
    // names the default port: where something else holds it (a local
    // instance), the daemon keeps trying to bind it and logs nothing.
    ASSERT_TRUE(daemon.waitFor([&] {
        // Waiting for all eight characters, not just for the file, avoids going on with a
        // half-written password.
        return readWhole(daemon.path("conf/password")).size() == 8;
    })) << daemon.output();
    auto reloading = [&] {
        return daemon.output().find("Config::reload() started") != std::string::npos;
    };
    // Not asserted, because the entry may not come while the port is taken. The check of the log
    // lines at the end depends on the result.
    const bool loggedItsStart = daemon.waitFor(reloading, 10000);
    daemon.stop();

    EXPECT_EQ(readWhole(daemon.configPath()), expectedGeneratedFile());
    EXPECT_EQ(modeOf(daemon.configPath()), 0644u);
    EXPECT_EQ(readWhole(daemon.path("conf/greeting")),
              "Welcome to Tarvexd.\n\nThis is the contents of " + daemon.path("conf/greeting") +
                  ".\n");
    EXPECT_EQ(readWhole(daemon.path("conf/waitForCD")),
              "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes "
              "minutes.\nPlease insert a CD-R(W) and wait until it is ejected!\n\nThis is the "
              "contents of " +
                  daemon.path("conf/waitForCD") + ".\n");
    // No editor password was ever chosen: an invented one, for the owner only.
    EXPECT_TRUE(std::regex_match(readWhole(daemon.path("conf/password")), std::regex("[A-Z]{8}")));
    EXPECT_EQ(modeOf(daemon.path("conf/password")), 0600u);
    // No root file is made.
    EXPECT_FALSE(std::filesystem::exists(daemon.path("conf/config-root")));

    if (loggedItsStart) {
        for (const std::string& line : linesOf(daemon.output()))
            EXPECT_TRUE(std::regex_match(line, entryLine)) << line;
    }
}

// One bad line: reported once with its path, number and text; every other
// line, before and after it, still counts.  The log file shows the format
// and the folding of repeated entries.
TEST(ConfigDaemonTest, BadLineIsReportedOnceAndTheOthersApply) {
    ConfigDaemon daemon;
    for (const char* sub : {"log", "spool", "home"}) mkdir(daemon.path(sub).c_str(), 0755);
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    // The lines vary the separator between name and value: an equals sign, one with blanks around
    // it, a tab, a blank, and two equals signs. portNo appears twice, and the first value has to
    // count, which canConnect(port) confirms.
    writeWhole(daemon.configPath(),
               "# the test server\n"                              // 1
               "logDir=" + daemon.path("log") + "\n"              // 2
               "  spoolDir = " + daemon.path("spool") + "  \n"    // 3
               "homeDir\t" + daemon.path("home") + "\n"           // 4
               "simulation on\n"                                  // 5
               "maxOpenConnections banana\n"                      // 6: the error
               "portNo==" + std::to_string(port) + "\n"           // 7
               "  #portNo 1\n"                                    // 8: not reported
               "portNo 1\n"                                       // 9: not reported
               "logLevel 2\n"                                     // 10
               "CDwriters a\n"                                    // 11
               "CDwriter b\n"                                     // 12
               "cdrecordDevArg c\n"                               // 13
               "CDROMs d\n");                                     // 14
    writeWhole(daemon.path("conf/config-root"), "user root\ngroup root\n");
    ASSERT_TRUE(daemon.start({"--fg"}));
    const std::string log = daemon.path("log/log");
    ASSERT_TRUE(daemon.waitFor([&] { return canConnect(port); })) << readWhole(log)
                                                                   << daemon.output();
    ASSERT_TRUE(daemon.waitFor([&] {
        return readWhole(log).find("Reading root config file") != std::string::npos;
    })) << readWhole(log);
    // Stopped before the log is read, so no entry is added while the lines are checked.
    daemon.stop();

    std::vector<std::string> lines = linesOf(readWhole(log));
    // The message shows the setting as name=value although the file has a blank between them.
    const std::string error = "Error in " + daemon.configPath() +
                              ": line 6: \"maxOpenConnections=banana\": invalid integer <banana>";
    int errors = 0;
    // lines.size() stands for not found yet. It lets the loop keep the first match only and makes
    // the ASSERT_LT below fail if there was none.
    size_t cdwriters = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        EXPECT_TRUE(std::regex_match(line, entryLine) || std::regex_match(line, repeatLine))
            << line;
        if (line.find("Error in ") != std::string::npos) {
            errors++;
            EXPECT_TRUE(line.ends_with(" L1 " + error)) << line;
        }
        if (line.ends_with(" L2 CDwriters line found") && cdwriters == lines.size())
            cdwriters = i;
        EXPECT_EQ(line.find("unknown symbol"), std::string::npos) << line;
        EXPECT_EQ(line.find("already set"), std::string::npos) << line;
    }
    EXPECT_EQ(errors, 1) << readWhole(log);
    // Three identical entries: the first, then the count of the others
    // before the next different one.
    ASSERT_LT(cdwriters + 2, lines.size()) << readWhole(log);
    EXPECT_EQ(lines[cdwriters + 1], "repeated 2 times");
    EXPECT_TRUE(lines[cdwriters + 2].ends_with(" L2 CDROMs line found")) << lines[cdwriters + 2];
    // The file was read as written, not regenerated.
    EXPECT_EQ(readWhole(daemon.configPath()).rfind("# the test server\n", 0), 0u);
}

}  // namespace
