/*
 * Runs a real tarvexd for a test and talks to it over loopback TCP. The constructor lays out the
 * instance directory, picks a port and fills a settings map. spawn() turns that map into the
 * configuration file, builds the environment and launches the binary, so changes to settings,
 * arguments, greeting or environment must come before start() or runToEnd(). Afterwards the log
 * text and the Connection objects show what the daemon does. daemonPid and exitStatus are shared
 * state: a negative exitStatus means the process has not been reaped yet, which the destructor
 * relies on.
 */
#include "integration/DaemonFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname() then reports. The
// socket is closed again so that the daemon can bind the number itself. The result is 0 if either
// call fails.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Stand-ins for the disc tools: enough for the start-up checks and the
// writer detection (one drive that writes CDs and DVDs).
const char* const cdrecordStandIn =
    "#!/bin/sh\n"
    "for a in \"$@\"; do\n"
    "  case \"$a\" in\n"
    "    -version) echo 'Cdrecord-Clone 3.02 (test stand-in)'; exit 0;;\n"
    "    -help) echo 'Usage: cdrecord [options] track1...trackn'; exit 0;;\n"
    "    -scanbus) echo 'scsibus0:';\n"
    "      printf '\\t0,0,0\\t  0) %s %s %s Removable CD-ROM\\n' \"'TVXTEST '\" \"'DVD-RW DVD+RW CD-Writer'\" \"'1.0 '\";\n"
    "      exit 0;;\n"
    "    -inq) echo \"Vendor_info    : 'TVXTEST '\";\n"
    "      echo \"Identifikation : 'DVD-RW DVD+RW CD-Writer'\";\n"
    "      echo \"Revision       : '1.0 '\"; exit 0;;\n"
    "  esac\n"
    "done\n"
    "exit 0\n";

const char* const growisofsStandIn =
    "#!/bin/sh\n"
    "echo '* growisofs by <appro@fy.chalmers.se>, version 7.1,'\n"
    "exit 0\n";

// Succeeds without output, for programs whose answer the tests do not need.
const char* const quietStandIn = "#!/bin/sh\nexit 0\n";

}  // namespace

// ---- Connection ------------------------------------------------------------------

DaemonFixture::Connection::Connection(int fd) : socketFd(fd) {}

DaemonFixture::Connection::~Connection() {
    // connect() passes on whatever socket() returned, so the descriptor may be negative.
    if (socketFd >= 0) close(socketFd);
}

void DaemonFixture::Connection::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the daemon into an error return; without it
        // SIGPIPE would end the whole test program. send() may take only part of the data, hence
        // the loop. On an error the rest is dropped silently and the test notices by the missing
        // reply.
        ssize_t n = ::send(socketFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::optional<std::string> DaemonFixture::Connection::readLine(int timeoutMs) {
    const auto start = Clock::now();
    for (;;) {
        // Buffered data is searched before eof is looked at, so lines that arrived ahead of a
        // close are still handed out one by one. A last piece without LF is not returned; it stays
        // in the buffer and the caller gets nullopt.
        size_t lf = buffered.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffered.substr(0, lf);
            buffered.erase(0, lf + 1);
            return line;
        }
        if (eof) return std::nullopt;
        // The timeout covers the whole line, not one poll(). With 30000 ms allowed and 12000 ms
        // already spent on partial data, the next poll() waits at most 18000 ms.
        long long left = timeoutMs - millisecondsSince(start);
        if (left <= 0) return std::nullopt;
        pollfd p{socketFd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = recv(socketFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive error counts as the end of the stream too. Going round the loop once more ends
        // in the eof check above.
        if (n <= 0) {
            eof = true;
            continue;
        }
        buffered.append(chunk, static_cast<size_t>(n));
    }
}

// The timeout applies to each line separately, so a long reply may take longer in total. On a
// timeout or a close the lines read so far are returned, so callers must check that the last one
// is a status line.
std::vector<std::string> DaemonFixture::Connection::readReply(int timeoutMs) {
    std::vector<std::string> lines;
    for (;;) {
        std::optional<std::string> line = readLine(timeoutMs);
        if (!line) return lines;
        lines.push_back(*line);
        // rfind() from position 0 is a prefix test: "OK connected" and a bare "OK " end the reply,
        // while "OK" without the blank does not.
        if (line->rfind("OK ", 0) == 0 || line->rfind("ERR ", 0) == 0) return lines;
    }
}

bool DaemonFixture::Connection::waitClosed(int timeoutMs) {
    const auto start = Clock::now();
    // Received lines not yet read are discarded, so no readLine() for them is possible after this
    // call.
    buffered.clear();
    while (!eof) {
        long long left = timeoutMs - millisecondsSince(start);
        if (left <= 0) return false;
        pollfd p{socketFd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(socketFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) eof = true;
    }
    return true;
}

// The daemon sees the end of input, while its replies can still be read from this side.
void DaemonFixture::Connection::shutdownSend() { shutdown(socketFd, SHUT_WR); }

// ---- Fixture ---------------------------------------------------------------------

std::string DaemonFixture::binDir() {
    const char* env = getenv("TARVEX_BIN_DIR");
    // The environment variable wins over the compiled-in directory, and an empty value counts as
    // not set.
    if (env != nullptr && env[0] != '\0') return env;
#ifdef TARVEX_BIN_DIR
    return TARVEX_BIN_DIR;
#else
    return ".";
#endif
}

std::string DaemonFixture::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void DaemonFixture::writeFile(const std::string& path, const std::string& content, int mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The stream is closed by the inner scope first, so the content is flushed and the file is no
    // longer open for writing; Linux refuses to execute a script that is. The explicit chmod()
    // adds the execute bits that a newly created stream file lacks.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

DaemonFixture::DaemonFixture(Tools tools) {
    // The directories must exist before writeTools() puts its scripts into tools/.
    for (const char* sub : {"conf", "log", "spool", "home", "http", "export", "tools", "vdrive"}) {
        mkdir(path(sub).c_str(), 0755);
    }
    portNo = freeLoopbackPort();
    arguments = {"--fg", "--stdout"};

    writeTools(tools);
    set("portNo", std::to_string(portNo));
    set("logDir", path("log"));
    set("spoolDir", path("spool"));
    set("homeDir", path("home"));
    set("httpDir", path("http"));
    set("exportDir", path("export"));
    set("simulation", "on");
    set("logLevel", "4");
    set("maxMBytesInSpoolDir", "200");
    set("reservedMBytes", "1");
}

DaemonFixture::~DaemonFixture() {
    if (daemonPid > 0) {
        // A status already collected by running() means there is nothing left to wait for.
        // Otherwise the daemon is killed and reaped here, so that it does not remain as a zombie.
        if (exitStatus < 0) {
            kill(daemonPid, SIGKILL);
            int status;
            while (waitpid(daemonPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Tools the daemon started may outlive it.
        kill(-daemonPid, SIGKILL);
    }
}

void DaemonFixture::writeTools(Tools tools) {
    // The virtual drives of the build where they exist, else the stand-ins.
    auto tool = [this, tools](const char* name, const char* key, const char* standIn) {
        std::string virtualDrive = binDir() + "/" + name + "-dummy";
        if (tools == Tools::virtualDrivesWhereBuilt && access(virtualDrive.c_str(), X_OK) == 0) {
            set(key, virtualDrive);
            return;
        }
        std::string script = path(std::string("tools/") + name);
        writeFile(script, standIn, 0755);
        set(key, script);
    };
    // These calls must come before the internal cdrecord and cdrdao paths are set at the end,
    // because those copy the values stored here.
    tool("cdrecord", "cdrecordSimulationPath", cdrecordStandIn);
    tool("cdrdao", "cdrdaoSimulationPath", quietStandIn);
    tool("growisofs", "growisofsSimulationPath", growisofsStandIn);
    tool("dvd+rw-format", "dvd+rw-formatSimulationPath", quietStandIn);
    tool("dvd+rw-mediainfo", "dvd+rw-mediainfoPath", quietStandIn);
    tool("Tarvexcheck", "verifySimulationPath", quietStandIn);

    // The scripts are written in both modes, since the helpers below fall back to them when the
    // build has no such program.
    for (const char* name : {"setScheduler", "Tarvexgate", "Tarvexcheck-installed"}) {
        writeFile(path(std::string("tools/") + name), quietStandIn, 0755);
    }
    auto helper = [this, tools](const char* name, const char* key) {
        std::string built = binDir() + "/" + name;
        bool useBuilt = tools == Tools::virtualDrivesWhereBuilt && access(built.c_str(), X_OK) == 0;
        set(key, useBuilt ? built : path(std::string("tools/") + name));
    };
    helper("setScheduler", "setSchedulerPath");
    helper("Tarvexgate", "rootGatePath");
    set("verifyPath", path("tools/Tarvexcheck-installed"));
    set("mkisofsInternalPath", "/usr/bin/mkisofs");
    set("mkisofsPath", "/usr/bin/mkisofs");
    set("cdrecordInternalPath", settings["cdrecordSimulationPath"]);
    set("cdrdaoInternalPath", settings["cdrdaoSimulationPath"]);
}

void DaemonFixture::set(const std::string& key, const std::string& value) {
    settings[key] = value;
}

void DaemonFixture::unset(const std::string& key) { settings.erase(key); }

void DaemonFixture::setGreeting(const std::string& text) { greetingText = text; }

void DaemonFixture::setEnv(const std::string& name, const std::string& value) {
    environment[name] = value;
}

// The generated script writes one argument per line and copies its standard input to the second
// file. Both paths stand in single quotes in the script, so the instance directory must not
// contain that character. The daemon learns of the program through its environment, so this has to
// run before the start.
void DaemonFixture::installMailStandIn(int status) {
    std::string script = "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         mailArgsPath() +
                         "'\n"
                         "cat > '" +
                         mailInputPath() + "'\nexit " + std::to_string(status) + "\n";
    writeFile(path("tools/mail"), script, 0755);
    setEnv("TARVEX_MAIL_PROGRAM", path("tools/mail"));
}

void DaemonFixture::writeConfiguration() {
    std::string config;
    // The map holds one value per key, so a later set() replaces the fixture's default instead of
    // adding a second line. An entry becomes a line such as "logLevel 4".
    for (const auto& [key, value] : settings) config += key + " " + value + "\n";
    writeFile(path("conf/config"), config);
    writeFile(path("conf/config-root"), "user root\ngroup root\n");
    writeFile(path("conf/greeting"), greetingText);
    // An accounts file that a test wrote beforehand is kept, whereas the other files are rewritten
    // at each start.
    if (access(path("conf/accounts").c_str(), F_OK) != 0) writeFile(path("conf/accounts"), "");
}

// Looks for the port in the kernel's IPv4 socket table, which avoids opening a connection that the
// daemon would have to handle. Ports appear there as four upper-case hex digits after the address:
// 8080 becomes ":1F90", matching "0100007F:1F90". State 0A is a listening socket, and the table's
// heading line fails that test.
bool DaemonFixture::portListening() const {
    char hexPort[8];
    snprintf(hexPort, sizeof hexPort, ":%04X", portNo);
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hexPort) {
            return true;
        }
    }
    return false;
}

bool DaemonFixture::spawn() {
    writeConfiguration();

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited values of variables that the fixture or the test sets are left out, so a
        // setting in the developer's shell cannot reach the daemon or clash with the entry added
        // below.
        if (name == "TarvexdConfig" || name == "pidFile" || name == "VDRIVE_DIR" ||
            name == "TARVEX_MAIL_PROGRAM" || environment.count(name) != 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("TarvexdConfig=" + path("conf/config"));
    env.push_back("pidFile=" + path("pid"));
    env.push_back("VDRIVE_DIR=" + path("vdrive"));
    // Leak reports at exit would turn a clean SIGTERM into a failure status;
    // the unit tests check for leaks.
    if (getenv("ASAN_OPTIONS") == nullptr && environment.count("ASAN_OPTIONS") == 0) {
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers refer to the strings inside env, so env must not change from here until
    // posix_spawn() returns. The same holds for args and argv.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string binary = binDir() + "/tarvexd";
    std::vector<std::string> args = {binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, path("stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added. Standard error is duplicated from the freshly
    // opened output file, so both share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, instanceDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's pid. That is what lets the destructor
    // reach the daemon's tools by killing -daemonPid.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask keeps signals blocked in the test program from being blocked in the daemon as
    // well. Neither this nor the process group takes effect without the matching flag below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&daemonPid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn() returns the error number itself and does not report through errno. Resetting
    // the pid to -1 makes running(), signal() and the destructor treat the daemon as not started.
    if (rc != 0) {
        daemonPid = -1;
        ADD_FAILURE() << "cannot start " << binary << ": " << strerror(rc);
        return false;
    }
    return true;
}

int DaemonFixture::runToEnd(int timeoutMs) {
    if (!spawn()) return -1;
    return waitExit(timeoutMs);
}

bool DaemonFixture::start(int timeoutMs) {
    if (!spawn()) return false;

    // The ready line is looked for from log level 4 up; below that the listening port is polled. A
    // removed logLevel reads as an empty string, which atoi() turns into 0, so the port is used
    // then too.
    const bool readyLine = atoi(settings["logLevel"].c_str()) >= 4;
    const auto begin = Clock::now();
    while (millisecondsSince(begin) < timeoutMs) {
        // running() also stores the status, so a daemon that dies early is reported at once with
        // its log rather than after the full timeout. For the same reason a daemon that detaches
        // looks like a failed start here; use runToEnd() for that.
        if (!running()) {
            ADD_FAILURE() << "tarvexd ended during start-up (status " << exitStatus << "):\n"
                          << logText();
            return false;
        }
        bool ready = readyLine ? logText().find("waiting for request...") != std::string::npos
                               : portListening();
        if (ready) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "tarvexd did not come up within " << timeoutMs << " ms:\n" << logText();
    return false;
}

std::unique_ptr<DaemonFixture::Connection> DaemonFixture::connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(portNo));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << portNo << ": " << strerror(errno);
    }
    // The result is not null even when connecting failed. The test goes on with the failure
    // recorded, and reads on the connection find no data.
    return std::make_unique<Connection>(fd);
}

std::unique_ptr<DaemonFixture::Connection> DaemonFixture::connectTVXP(
    std::vector<std::string>* greeting) {
    auto c = connect();
    c->send("TVXP\r\n");
    std::vector<std::string> lines = c->readReply();
    // Reading the whole greeting here leaves the first readLine() of the test for the reply to its
    // own first command.
    if (lines.empty() || lines.back().rfind("OK ", 0) != 0) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        ADD_FAILURE() << "greeting did not end in OK:\n" << all << "log:\n" << logText();
    }
    if (greeting != nullptr) *greeting = lines;
    return c;
}

void DaemonFixture::signal(int sig) {
    if (daemonPid > 0) kill(daemonPid, sig);
}

// Checks without blocking and reaps the daemon when it has ended. The raw wait status is kept
// because a process can be reaped just once; later calls answer from exitStatus. Raw statuses are
// not negative (exit code 3 gives 768, death by SIGKILL gives 9), which leaves -1 free for "not
// ended".
bool DaemonFixture::running() {
    if (daemonPid <= 0 || exitStatus >= 0) return false;
    int status;
    pid_t r = waitpid(daemonPid, &status, WNOHANG);
    if (r == daemonPid) {
        exitStatus = status;
        return false;
    }
    return true;
}

// Returns the raw wait status, to be taken apart with WIFEXITED() and WEXITSTATUS(). A daemon that
// was not started gives -1 at once.
int DaemonFixture::waitExit(int timeoutMs) {
    const auto begin = Clock::now();
    while (running()) {
        if (millisecondsSince(begin) > timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitStatus;
}

std::string DaemonFixture::logText() const {
    // The flag merely selects which file is read. A test that logs to the file must also replace
    // the default arguments, which contain --stdout.
    return readFile(logToFile ? path("log/log") : path("stdout.txt"));
}

bool DaemonFixture::waitForLog(const std::string& text, int timeoutMs) const {
    const auto begin = Clock::now();
    // The log is searched at least once, even with a timeout of 0. The whole file is read again on
    // each round, so text logged before the call counts as well.
    do {
        if (logText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (millisecondsSince(begin) < timeoutMs);
    return false;
}
