// The reply rules and the cancel filter of the connection handler, on a
// socket pair (the daemon tests cover the same code over TCP).
#include "server/Server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TestDir.h"
#include "burn/Queue.h"
#include "config/Config.h"
#include "core/Exception.h"

namespace {

// The handler works on fds[0], one end of a socket pair, while the test plays the client on
// fds[1]. Tests set the handler's fields directly, call its methods and compare what arrives at
// the client's end. SetUp sets logDir before the handler is made.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        config.setItemFromText("logDir", dir.c_str());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // sent() reads until nothing is left; on a blocking descriptor its last read would wait
        // forever instead of failing.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        server = std::make_unique<Server>(fds[0]);
    }
    void TearDown() override {
        server.reset();
        close(fds[0]);
        close(fds[1]);
    }

    // Everything the handler has sent so far.
    std::string sent() {
        std::string all;
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[1], buffer, sizeof buffer)) > 0) all.append(buffer, n);
        return all;
    }

    void clientSends(const std::string& text) {
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    TestDir scratch{"tvx-server-test"};
    // A reference into scratch, which must therefore stay declared before it.
    const std::string& dir = scratch.dir;
    int fds[2] = {-1, -1};
    std::unique_ptr<Server> server;
};

// Each final reply takes one off openCommands, here from 2 to 0, and carries its text only up to
// the first newline. A percent sign inside an argument arrives unchanged.
TEST_F(ServerTest, FinalRepliesAreCountedCutAndSentOnce) {
    server->openCommands = 2;
    server->ok("file %s", "stored\nsecond line");
    server->error("%s", "50% done");
    EXPECT_EQ(sent(), "OK file stored\nERR 50% done\n");
    EXPECT_EQ(server->openCommands, 0);

    // A second reply for the same command is only logged.
    server->ok("late");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(server->openCommands, 0);

    server->openCommands = 1;
    // The text is cut at 8191 characters, so 809 of the 9000 are dropped.
    server->error("%s", std::string(9000, 'e').c_str());
    EXPECT_EQ(sent(), "ERR " + std::string(8191, 'e') + "\n");
}

// A newline in the text makes toClient drop the whole line, while sendCoded sends the part before
// it. Lines tagged CDRECORD or MKISOFS are held back until their flag is set. None of these lines
// changes openCommands.
TEST_F(ServerTest, TaggedAndCodedLines) {
    server->toClientf("HINT", "rank %d", 2);
    server->toClient("INFO", String::tmp.append("plain text"));
    server->toClient("INFO", String::tmp.append("two\nlines"));  // not sent at all
    server->toClientf("CDRECORD", "%s", "hidden");
    server->toClientf("MKISOFS", "%s", "hidden");
    server->sendCoded(301, String::tmp.append("medium\nrest"), 10);
    EXPECT_EQ(sent(), "HINT rank 2\nINFO plain text\n301 medium\n");

    server->showCdrecord = 1;
    server->showMkisofs = 1;
    server->toClientf("CDRECORD", "%s", "shown");
    server->toClientf("MKISOFS", "%s", "shown");
    EXPECT_EQ(sent(), "CDRECORD shown\nMKISOFS shown\n");
    EXPECT_EQ(server->openCommands, 0);
}

TEST_F(ServerTest, OfflineSendsNothingAndKeepsTheCount) {
    server->openCommands = 1;
    server->offline = 1;
    server->ok("burning offline");
    server->toClientf("HINT", "x");
    server->sendCoded(1, String::tmp.append("x"), 3);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(server->openCommands, 1);
}

// filterCancel returns 0 for lines the wait can go on after and nonzero for others; pendingLine
// tells whether readCommand still has to run the line.
TEST_F(ServerTest, CancelFilterConsumesAcceptLinesAndKeepsOthersPending) {
    server->options.rejectEmptyCD = 1;
    clientSends("setAcceptEmptyCD\n");
    EXPECT_EQ(server->filterCancel(1), 0);
    EXPECT_EQ(server->pendingLine, 0);
    EXPECT_EQ(server->options.rejectEmptyCD, 0);

    // Of the 40 characters 32 are kept. The command word matches in either case, and without an
    // argument the key becomes "default".
    clientSends("setAcceptKey " + std::string(40, 'k') + "\n");
    EXPECT_EQ(server->filterCancel(1), 0);
    EXPECT_STREQ(server->options.acceptKey.cString(), std::string(32, 'k').c_str());
    clientSends("SETACCEPTKEY\n");
    EXPECT_EQ(server->filterCancel(1), 0);
    EXPECT_STREQ(server->options.acceptKey.cString(), "default");

    EXPECT_EQ(server->filterCancel(0), 0);

    clientSends("noop\n");
    EXPECT_NE(server->filterCancel(1), 0);
    EXPECT_EQ(server->pendingLine, 1);
    // The pending line is the next command.
    server->readCommand();
    EXPECT_EQ(sent(), "OK \n");
    EXPECT_EQ(server->pendingLine, 0);

    // This line is handled twice: the filter sets offline at once and returns 0, yet leaves the
    // line pending for readCommand, whose reply offline then suppresses.
    clientSends("setBurnOffline\n");
    EXPECT_EQ(server->filterCancel(1), 0);
    EXPECT_EQ(server->pendingLine, 1);
    EXPECT_EQ(server->offline, 1);
    EXPECT_EQ(server->options.burnOffline, 1);
    server->readCommand();  // executed silently
    EXPECT_EQ(sent(), "");
}

TEST_F(ServerTest, EndOfStreamEndsTheCommandLoop) {
    // Closing only the write direction gives the handler an end of file while fds[1] can still be
    // read for a reply.
    shutdown(fds[1], SHUT_WR);
    server->readCommand();
    EXPECT_EQ(server->terminate, 1);
    EXPECT_EQ(sent(), "");
}

TEST_F(ServerTest, WaitForServiceReportsTheRankUntilItIsReached) {
    Queue queue(10);
    queue.add(7);
    queue.add(8);
    // With 7 ahead of it, 8 has rank 1 until the thread removes 7 after 1.5 seconds. The thread
    // holds queue by reference, so it is joined before queue goes out of scope.
    std::thread release([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        queue.remove(7);
    });
    EXPECT_EQ(server->waitForService(&queue, 0, 8), 0);
    release.join();
    EXPECT_EQ(sent(), "HINT rank 1\n");
}

TEST_F(ServerTest, WaitForServiceEndsOnAClientLine) {
    Queue queue(10);
    queue.add(7);
    queue.add(8);
    // Nothing removes 7 here, so only this line can end the wait.
    clientSends("quit\n");
    EXPECT_NE(server->waitForService(&queue, 0, 8), 0);
    EXPECT_EQ(server->pendingLine, 1);
    EXPECT_STREQ(server->lineStr, "quit");
}

TEST(CheckPathTest, OnlyDotDotPartsAreRefused) {
    for (const char* ok : {"a/b", "/abs/path", "./x", "a..b/c", "..a", "a/...", "//x//y/"}) {
        EXPECT_NO_THROW(Server::checkPath(ok)) << ok;
    }
    for (const char* bad : {"..", "../x", "a/../b", "a/..", "a//..//b"}) {
        try {
            Server::checkPath(bad);
            ADD_FAILURE() << bad;
        } catch (Exception* e) {
            // Exceptions are thrown as pointers, so the caught one is handed to an owner.
            ExceptionPtr owned(e);
            EXPECT_STREQ(owned->cString(), "file name contains /../") << bad;
        }
    }
}

TEST(BurnOptionsTest, ResetDefaultsDependOnTheProtocol) {
    BurnOptions options;
    EXPECT_EQ(options.protocol, 1);
    EXPECT_EQ(options.closeCD + options.joliet + options.rockRidge, 3);
    options.copies = 5;
    options.volumeID.assign("x");
    options.protocol = 4;
    // reset() keeps protocol and chooses the three flags by it: on for 1, off for 4.
    options.reset();
    EXPECT_EQ(options.protocol, 4);
    EXPECT_EQ(options.closeCD + options.joliet + options.rockRidge, 0);
    EXPECT_EQ(options.copies, 1);
    EXPECT_STREQ(options.volumeID.cString(), "");
}

}  // namespace
