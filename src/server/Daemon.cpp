#include "server/Daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/ServerSocket.h"
#include "server/Services.h"
#include "server/SignalHandling.h"
#include "server/Tarvexd.h"

namespace {

const char* const programName = "Tarvexd";
const char* const programVersion = "20031117b";

// Waits for the listening socket (or a SIGTERM); true when a connection can
// be accepted.  Ends the process for a SIGTERM.
bool waitForConnection(int listenFd, int timeoutMs) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {SignalHandling::wakeFd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        int n = poll(fds, count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (count == 2 && (fds[1].revents & POLLIN) != 0) SignalHandling::terminate();
        return n > 0;
    }
}

}  // namespace

bool Daemon::parseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--fg") == 0) {
            options->foreground = true;
        } else if (strcmp(argv[i], "--stdout") == 0) {
            options->toStdout = true;
        } else {
            return false;
        }
    }
    return true;
}

void Daemon::printUsage(FILE* out, const char* name) {
    fprintf(out, "%s %s\n", programName, programVersion);
    fprintf(out, "Usage: %s [options]\n", name);
    fprintf(out, "\t--fg\t\tdo not go to the background\n");
    fprintf(out, "\t--stdout\twrite the log to stdout\n");
    fprintf(out, "\n");
}

void Daemon::writePidFile() {
    const char* path = getenv("pidFile");
    if (path == nullptr) path = "/var/run/Tarvexd.pid";
    FILE* file = fopen(path, "w");
    if (file == nullptr) return;
    fprintf(file, "%d\n", static_cast<int>(getpid()));
    fclose(file);
}

void Daemon::prepareLogFiles() {
    // Still with the starter's rights: the log files must stay writable
    // after the switch to the configured user.
    const std::string dir = config.getActiveValue("logDir");
    for (const char* name : {"/connects", "/log"}) {
        int ignored = chown((dir + name).c_str(), config.getUserId(), config.getGroupId());
        (void)ignored;
    }
}

void Daemon::logBanner() {
    time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);  // 24 characters and a newline
    theLog.log(1, String::tmp.append("*** ")
                      ->append(programName)
                      ->append(" ")
                      ->append(programVersion)
                      ->append(", ")
                      ->append(when));
    theLog.log(1, String::tmp.append("uid = ")
                      ->append(static_cast<int>(getuid()))
                      ->append(", euid = ")
                      ->append(static_cast<int>(geteuid()))
                      ->append(", gid = ")
                      ->append(static_cast<int>(getgid()))
                      ->append(", egid = ")
                      ->append(static_cast<int>(getegid())));
}

int Daemon::main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        printUsage(stdout, argv[0]);
        return 0;
    }
    if (!options.foreground) {
        pid_t pid = fork();
        if (pid > 0) _exit(0);
        // A failed fork leaves the daemon in the foreground.
    }
    SignalHandling::recordMainThread();

    try {
        writePidFile();
        prepareLogFiles();
        ServerSocket serverSocket(config.getActiveInt("portNo"));

        int ignored = setgid(config.getGroupId());
        ignored = setuid(config.getUserId());
        (void)ignored;
        umask(077);
        unsetenv("HOME");

        theLog.open(options.toStdout);
        logBanner();

        Services::clear();
        config.reload();
        Services::rebuild();
        // The status page (and its port) is initialised here once it exists.

        SignalHandling::install();
        acceptLoop(serverSocket);
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        theLog.log(1, String::tmp.append("Daemon::main: ")->append(&owned->message));
        fprintf(stderr, "%s: %s\n", argv[0], owned->cString());
        return 1;
    }
}

void Daemon::acceptLoop(ServerSocket& serverSocket) {
    int connectionCount = 1;
    for (;;) {
        theLog.detail("waiting for request...");
        if (!waitForConnection(serverSocket.getFd(), -1)) continue;
        Socket* socket;
        try {
            socket = serverSocket.accept();
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            theLog.log(1, new String(owned->message));
            // A short pause keeps a persistent failure (no descriptors left)
            // from filling the log; a SIGTERM still ends the wait.
            waitForConnection(SignalHandling::wakeFd(), 1000);
            continue;
        }
        theLog.detail("Connection %d accepted", connectionCount);
        auto* thread = new Tarvexd(socket);
        if (!thread->start()) {
            theLog.log(1, String::tmp.append("Connection ")
                              ->append(connectionCount)
                              ->append(": cannot create its thread, connection closed"));
            // Nobody will read from the peer: close at once instead of
            // draining it for seconds in the accept loop.
            shutdown(socket->getFd(), SHUT_RDWR);
            delete thread;
        }
        ++connectionCount;
    }
}
