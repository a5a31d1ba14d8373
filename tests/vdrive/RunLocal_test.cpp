// The local instance of scripts/run-local.sh (what "make run" starts): a
// copy of the script in a scratch tree builds the instance under its var/,
// starts the server of this build with the virtual drives, and a client gets
// the greeting with the capabilities of the detected drives.  A second start
// reuses the instance.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

// Sends "TVXP" (the client application's way to skip the ten-second wait)
// and returns what the server says up to its first final reply.
std::string greeting(int fd) {
    std::string request = "TVXP\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return "";
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buf[4096];
    while (text.find("OK connected\n") == std::string::npos && text.find("ERR ") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    std::string quit = "quit\n";
    if (write(fd, quit.data(), quit.size()) < 0) {
        // The server may have closed the connection after an ERR line.
    }
    return text;
}

class RunLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = TARVEX_BIN_DIR;
        for (const char* program : {"tarvexd", "vdrive", "cdrecord-dummy", "mkisofs-vdrive"})
            if (access((bin_ + "/" + program).c_str(), X_OK) != 0)
                GTEST_SKIP() << program << " is not built";
        ASSERT_TRUE(scratch_.made());
        fs::create_directories(root_ + "/scripts");
        fs::create_directories(root_ + "/share/http");
        fs::copy_file(std::string(TARVEX_SOURCE_DIR) + "/scripts/run-local.sh",
                      root_ + "/scripts/run-local.sh");
        std::ofstream(root_ + "/share/http/index.html") << "<html></html>\n";
    }

    void TearDown() override {
        stop();
    }

    // Starts the script in its own process group; its output (the server's
    // log, as --stdout gives it) goes to log.
    void start(const std::string& log) {
        port_ = freePort();
        statusPort_ = freePort();
        ASSERT_GT(port_, 0);
        std::string build = fs::path(bin_).parent_path().string();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            FILE* out = freopen(log.c_str(), "w", stdout);
            if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
            setenv("PORT", std::to_string(port_).c_str(), 1);
            setenv("STATUS_PORT", std::to_string(statusPort_).c_str(), 1);
            setenv("VDRIVE_SPEED", "0", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            unsetenv("pidFile");
            unsetenv("TarvexdConfig");
            unsetenv("VDRIVE_DIR");
            std::string script = root_ + "/scripts/run-local.sh";
            execl("/bin/sh", "sh", script.c_str(), build.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        setpgid(pid_, pid_);
    }

    // Waits until the server accepts connections; false when the script
    // ended first or nothing listens after a generous while.
    bool waitForPort() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            int fd = connectTo(port_);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    std::string clientGreeting() {
        int fd = connectTo(port_);
        if (fd < 0) return "";
        std::string text = greeting(fd);
        close(fd);
        return text;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        pid_ = -1;
    }

    std::string bin_;
    TestDir scratch_{"tvx-runlocal-test"};
    const std::string& root_ = scratch_.dir;
    pid_t pid_ = -1;
    int port_ = -1, statusPort_ = -1;
};

TEST_F(RunLocalTest, InstanceComesUpWithTheVirtualDrivesAndIsReused) {
    std::string firstLog = root_ + "/first.log";
    start(firstLog);
    ASSERT_TRUE(waitForPort()) << readAll(firstLog);
    std::string hello = clientGreeting();
    for (const char* line : {"INFO Tarvexd Plus 20031117b\n", "HINT copySupport\n",
                             "HINT maxSpeed 8\n", "HINT DVD+R DVD+RW \n", "OK connected\n"})
        EXPECT_NE(hello.find(line), std::string::npos) << line << " missing in\n" << hello;

    // Detection found the CD-RW writer, the DVD+RW writer and the reader.
    std::string log = readAll(firstLog);
    EXPECT_NE(log.find("run-local: creating a new instance"), std::string::npos) << log;
    for (const char* line : {"L2 writers = 3\n", "L2 writer = 0,0,0, writerRawDevice = /dev/",
                             "L2 writer = 0,2,0, writerRawDevice = /dev/",
                             "'CD-ROM VD-52X   '"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing in\n" << log;
    EXPECT_EQ(log.find("Config::reload: "), std::string::npos) << "no configuration problem\n" << log;

    // Images are made through the front end that reads a virtual drive's
    // previous session, and the pid file stays inside the instance.
    std::string config = readAll(root_ + "/var/config/config");
    EXPECT_NE(config.find("\nmkisofsPath=" + bin_ + "/mkisofs-vdrive\n"), std::string::npos)
        << config;
    std::string pid = readAll(root_ + "/var/Tarvexd.pid");
    EXPECT_FALSE(pid.empty());
    stop();

    // Mark the drives: a second start must not make them anew.
    std::string marker = root_ + "/var/vdrive/drive0/state";
    ASSERT_TRUE(fs::exists(marker));
    std::string stateBefore = readAll(marker);

    std::string secondLog = root_ + "/second.log";
    start(secondLog);
    ASSERT_TRUE(waitForPort()) << readAll(secondLog);
    EXPECT_NE(clientGreeting().find("OK connected\n"), std::string::npos);
    log = readAll(secondLog);
    EXPECT_EQ(log.find("creating a new instance"), std::string::npos) << log;
    EXPECT_NE(log.find("L2 writers = 3\n"), std::string::npos) << log;
    EXPECT_EQ(readAll(marker), stateBefore);
}

}  // namespace
