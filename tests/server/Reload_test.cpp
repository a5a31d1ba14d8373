// A configuration reload runs only while no command connection is open: a
// request made while one is open is remembered and carried out by the last
// handler to end.  The test rebuilds the process-wide configuration and
// services, so it runs in a child process of its own (a death test) and
// leaves the rest of the program untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/Config.h"
#include "server/Server.h"

namespace {

void writeConfig(const std::string& dir, int maxOpenConnections) {
    std::ofstream out(dir + "/config", std::ios::trunc);
    out << "logDir " << dir << "/log\n"
        << "spoolDir " << dir << "/spool\n"
        << "homeDir " << dir << "/home\n"
        << "maxOpenConnections " << maxOpenConnections << "\n";
}

// Runs in the child; returns a description of the first failure, or "".
std::string reloadWaitsForTheLastConnection() {
    char pattern[] = "/tmp/tvx-reload-test.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return "mkdtemp failed";
    const std::string dir = made;
    for (const char* sub : {"/log", "/spool", "/home"}) mkdir((dir + sub).c_str(), 0700);
    writeConfig(dir, 7);
    setenv("TarvexdConfig", (dir + "/config").c_str(), 1);
    config.reinitialize();

    std::string failure;
    auto expectLimit = [&failure](int expected, const char* when) {
        int limit = config.getActiveInt("maxOpenConnections");
        if (failure.empty() && limit != expected) {
            failure = std::string(when) + ": maxOpenConnections is " + std::to_string(limit) +
                      ", expected " + std::to_string(expected);
        }
    };
    auto expectPending = [&failure](bool expected, const char* when) {
        if (failure.empty() && Server::reloadPending != expected) {
            failure = std::string(when) + ": reloadPending is " +
                      (Server::reloadPending ? "set" : "clear");
        }
    };
    expectLimit(7, "after the first read");

    // Two connections open: the request waits for both to end.
    writeConfig(dir, 5);
    auto first = std::make_unique<Server>(-1);
    auto second = std::make_unique<Server>(-1);
    Server::requestReload();
    expectPending(true, "request with two connections open");
    expectLimit(7, "request with two connections open");
    first.reset();
    expectPending(true, "one of two connections ended");
    expectLimit(7, "one of two connections ended");
    second.reset();
    expectPending(false, "the last connection ended");
    expectLimit(5, "the last connection ended");

    // With no connection open the request runs at once.
    writeConfig(dir, 3);
    Server::requestReload();
    expectPending(false, "request at a quiet moment");
    expectLimit(3, "request at a quiet moment");

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return failure;
}

TEST(ReloadDeathTest, RequestWhileConnectionsAreOpenRunsWhenTheLastOneEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failure = reloadWaitsForTheLastConnection();
            if (!failure.empty()) fprintf(stderr, "%s\n", failure.c_str());
            fflush(stderr);
            _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
