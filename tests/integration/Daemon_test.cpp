// The daemon process: command line, start-up, signals and the web side of
// the main port.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "integration/DaemonFixture.h"

namespace {

TEST(DaemonTest, UnknownArgumentPrintsUsageAndExitsZero) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--help"},
        {"--fg", "--stdout", "-x"},
        {"--fg", "extra"},
    };
    // Each command line gets a fresh instance, so the output and the pid file check belong to that
    // run alone.
    for (const auto& args : commandLines) {
        DaemonFixture daemon;
        daemon.setArguments(args);
        int status = daemon.runToEnd();
        // This also catches a timeout: runToEnd() then gives -1, whose low bits are all set, and
        // WIFEXITED() is false for it.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string binary = DaemonFixture::binDir() + "/tarvexd";
        // The usage text repeats the program name it was called with, which spawn() sets to the
        // full path of the binary.
        EXPECT_EQ(daemon.logText(), "Tarvexd 20031117b\n"
                                    "Usage: " + binary + " [options]\n"
                                    "\t--fg\t\tdo not go to the background\n"
                                    "\t--stdout\twrite the log to stdout\n"
                                    "\n");
        // Nothing was started: no pid file.
        EXPECT_EQ(access(daemon.path("pid").c_str(), F_OK), -1);
    }
}

TEST(DaemonTest, StartUpLogsBannerAndWritesPidFile) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    // With the default --fg the spawned process is itself the daemon, so the file must hold
    // exactly the pid the fixture knows.
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("pid")), std::to_string(daemon.pid()) + "\n");
    const std::string log = daemon.logText();
    EXPECT_NE(log.find(" L1 *** Tarvexd 20031117b, "), std::string::npos) << log;
    EXPECT_NE(log.find("<br>\n"), std::string::npos);  // ctime's newline
    // All four ids are expected to be 0, so this test passes only when it is run as root.
    EXPECT_NE(log.find(" L1 uid = 0, euid = 0, gid = 0, egid = 0\n"), std::string::npos);
}

TEST(DaemonTest, WithoutFgTheDaemonDetaches) {
    DaemonFixture daemon;
    daemon.setArguments({"--stdout"});
    // The spawned process ends as soon as it has detached. start() would take that for a failed
    // start-up, so the test waits for the end and then looks for the ready line itself.
    int status = daemon.runToEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child goes on, logging to the same standard output.
    ASSERT_TRUE(daemon.waitForLog("waiting for request..."));
    const std::string pid = DaemonFixture::readFile(daemon.path("pid"));
    EXPECT_NE(pid, std::to_string(daemon.pid()) + "\n");
    // Signal 0 delivers nothing and just checks that the process exists.
    EXPECT_EQ(kill(atoi(pid.c_str()), 0), 0);
    auto c = daemon.connectTVXP();
    c->send("noop\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
    // The detached process is not a child of the test and its pid is unknown to the fixture, so
    // the test has to end it itself.
    kill(atoi(pid.c_str()), SIGTERM);
}

TEST(DaemonTest, SigtermEndsTheDaemonWithStatusZero) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();  // an open connection does not hold it up
    daemon.signal(SIGTERM);
    int status = daemon.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(daemon.logText().find("L1 sigTermHandler: preparing for termination"),
              std::string::npos);
}

TEST(DaemonTest, SigtermForAnotherThreadOnlyLogs) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    std::vector<int> others;
    const std::string tasks = "/proc/" + std::to_string(daemon.pid()) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            int tid = atoi(e->d_name);
            // The entries "." and ".." become 0 with atoi() and are skipped. The main thread's id
            // equals the process id, so what remains are the other threads.
            if (tid > 0 && tid != daemon.pid()) others.push_back(tid);
        }
        closedir(d);
    }
    ASSERT_FALSE(others.empty());
    // tgkill() addresses one particular thread. With kill() the kernel would choose the receiving
    // thread, and it could be the main one.
    for (int tid : others) syscall(SYS_tgkill, daemon.pid(), tid, SIGTERM);
    EXPECT_TRUE(daemon.waitForLog("L1 sigTermHandler: not main thread"));
    c->send("noop\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
    EXPECT_TRUE(daemon.running());
    // Checked after the answered command, when the daemon has shown that it still works.
    EXPECT_EQ(daemon.logText().find("preparing for termination"), std::string::npos);
}

TEST(DaemonTest, FatalSignalsEndWithTheirStatusAfterTheLogLine) {
    const struct {
        int sig;
        const char* line;
    } cases[] = {
        {SIGSEGV, "L1 sigSegvHandler: preparing for termination"},
        {SIGBUS, "L1 sigBusHandler: preparing for termination"},
        {SIGABRT, "L1 sigAbrtHandler: preparing for termination"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DaemonFixture daemon;
        ASSERT_TRUE(daemon.start());
        daemon.signal(c.sig);
        int status = daemon.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // The handlers must end the process by a normal exit, not by the signal itself, with 128
        // plus the signal number: SIGSEGV is 11 and gives 139, SIGABRT is 6 and gives 134.
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
        EXPECT_NE(daemon.logText().find(c.line), std::string::npos) << daemon.logText();
    }
}

TEST(DaemonTest, SighupReopensARotatedLog) {
    DaemonFixture daemon;
    daemon.setLogToFile(true);
    // Dropping --stdout makes the daemon use the file, and setLogToFile() makes logText() read it;
    // start() needs both to find the ready line.
    daemon.setArguments({"--fg"});
    ASSERT_TRUE(daemon.start());
    const std::string log = daemon.path("log/log");
    const std::string rotated = daemon.path("log/log.1");
    // Renaming does not affect the daemon's open descriptor, so it goes on writing to the rotated
    // file until it reopens the log.
    ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);

    daemon.signal(SIGHUP);
    // The line goes to the old file, everything after it to the new one.
    bool reopened = false;
    // Waits up to 600 times 50 ms, about 30 seconds, for the new file to appear.
    for (int i = 0; i < 600 && !reopened; ++i) {
        reopened = access(log.c_str(), F_OK) == 0;
        if (!reopened) usleep(50000);
    }
    ASSERT_TRUE(reopened);
    EXPECT_NE(DaemonFixture::readFile(rotated).find("L1 sigHupHandler: reopening the log file"),
              std::string::npos);

    auto c = daemon.connectTVXP();
    c->send("noop\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
    // waitForLog() reads the new file at the original path. Together with the check below this
    // shows that logging has moved over and is not going to both files.
    EXPECT_TRUE(daemon.waitForLog("command: <noop>"));
    EXPECT_EQ(DaemonFixture::readFile(rotated).find("command: <noop>"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

TEST(DaemonTest, BrokenPipeOnlyAddsALogLine) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    // The default action of SIGPIPE would end the process, so the answered command below shows
    // that the daemon handles it.
    daemon.signal(SIGPIPE);
    EXPECT_TRUE(daemon.waitForLog("L4 sigPipeHandler: broken pipe"));
    auto c = daemon.connectTVXP();
    c->send("noop\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
}

// The lowest descriptor number the process does not use.
int lowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // An unreadable directory leaves the set empty and the result is 0.
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            // Skips "." and "..", which atoi() would otherwise enter as descriptor 0.
            if (e->d_name[0] != '.') used.insert(atoi(e->d_name));
        }
        closedir(d);
    }
    // Finds the first gap: with 0, 1, 2, 3 and 5 in use the result is 4.
    int lowest = 0;
    while (used.count(lowest) != 0) ++lowest;
    return lowest;
}

TEST(DaemonTest, FailedAcceptIsLoggedAndTheLoopGoesOn) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    // With the descriptor limit at the lowest free number, accepting the
    // next connection fails (EMFILE) while the connection waits in the
    // backlog.
    rlimit old{};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit tight = old;
    // The limit is one above the highest number that may be handed out. With 4 as the lowest free
    // number a limit of 4 refuses the next descriptor, while those already open, even above the
    // limit, stay usable.
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor(daemon.pid()));
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    // The connection succeeds although the daemon cannot accept it, because the kernel completes
    // the handshake for the backlog.
    auto waiting = daemon.connect();
    const std::string failure = "L1 accept() failed on port " + std::to_string(daemon.port());
    EXPECT_TRUE(daemon.waitForLog(failure)) << daemon.logText();

    // The old limit must be restored before the greeting is read, since the daemon needs a
    // descriptor to take the waiting connection.
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    // The loop went on: the waiting connection is taken and served.
    waiting->send("TVXP\r\n");
    std::vector<std::string> greeting = waiting->readReply();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    waiting->send("noop\n");
    EXPECT_EQ(waiting->readLine(), std::optional<std::string>("OK "));
    EXPECT_TRUE(daemon.running());
}

TEST(DaemonTest, BrowserRequestsGoToTheWebServer) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    const struct {
        const char* request;
        const char* statusLine;
    } cases[] = {
        {"GET /nothing-here.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r"},
        {"OPTIONS * HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\r"},
    };
    for (const auto& c : cases) {
        auto connection = daemon.connect();
        connection->send(c.request);
        // readLine() removes only the LF, so the CR of the HTTP line end is part of the expected
        // text.
        EXPECT_EQ(connection->readLine(), std::optional<std::string>(c.statusLine)) << c.request;
        // The remaining headers and body are dropped here; what counts is that the server closes
        // after one answer.
        EXPECT_TRUE(connection->waitClosed());
    }
    // A later command client is not disturbed.
    auto c = daemon.connectTVXP();
    c->send("noop\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
}

TEST(DaemonTest, TVXPLineEndArrivingLateIsNotACommand) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connect();
    c->send("TVXP");
    // The pause lets the daemon receive the four letters on their own, so that the line end comes
    // in as a separate piece.
    usleep(300000);
    c->send("\r\n");
    std::vector<std::string> greeting = c->readReply();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    c->send("noop\n");
    // If the late line end were taken as a command, its reply would come before this one and be
    // read in its place.
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
}

}  // namespace
