/*
 * Checks ServerSocket, Socket, InputStream and waitForInput over real loopback connections, socket
 * pairs and pipes. The fixture builds one connection: the listener takes a free port, the client
 * connects, accept gives the server end, and its InputStream is what most tests read from. Much of
 * it is about destroying a Socket, which ends the sending side and then waits for the peer to
 * close, bounded by the static drainSeconds and drainLimitSeconds. Tests that change such static
 * values have to put them back, as later tests share them.
 */
#include "core/Socket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/ServerSocket.h"
#include "core/UniqueFd.h"

namespace {

// A client connection to 127.0.0.1:port.
UniqueFd connectTo(int port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT is used because the ASSERT macros work only in functions that return void.
    EXPECT_EQ(0, connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
}

// send may accept only a part, so the loop goes on from done. MSG_NOSIGNAL turns a closed peer
// into a failed check instead of a SIGPIPE that ends the program.
void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// A server and a client end of one loopback connection.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; getPort tells which one.
        listener = std::make_unique<ServerSocket>(0, "127.0.0.1");
        // connect finishes as soon as the kernel has queued the connection, so the accept after it
        // can run in the same thread.
        client = connectTo(listener->getPort());
        server.reset(listener->accept());
        in = server->getInputStream();
        savedDrain = Socket::drainSeconds;
        savedLimit = Socket::drainLimitSeconds;
    }
    void TearDown() override {
        // The client goes first. The destructor of the server end waits for its peer to close and
        // would otherwise use up the drain time in every test.
        client.reset();
        server.reset();
        Socket::drainSeconds = savedDrain;
        Socket::drainLimitSeconds = savedLimit;
    }

    std::unique_ptr<ServerSocket> listener;
    UniqueFd client;
    std::unique_ptr<Socket> server;
    // Comes from server and is not freed here; it must not be used after server.reset().
    InputStream* in = nullptr;
    int savedDrain = 0, savedLimit = 0;
};

TEST_F(SocketTest, AcceptedConnectionKnowsItsPeer) {
    EXPECT_GT(listener->getPort(), 0);
    EXPECT_STREQ("127.0.0.1", server->getPeerAddress().cString());
    EXPECT_EQ(server->getFd(), in->getFd());
}

TEST_F(SocketTest, ReadsBytesUntilTheEnd) {
    // The length is given because the zero byte would otherwise end the text. 0xff must read as
    // 255, so that it stays distinct from -1, the end.
    sendAll(client.get(), std::string("A\xff\x00", 3));
    EXPECT_EQ('A', in->read());
    EXPECT_EQ(255, in->read());
    EXPECT_EQ(0, in->read());
    client.reset();
    EXPECT_EQ(-1, in->read());
    EXPECT_EQ(-1, in->read());
}

TEST_F(SocketTest, MarkAndReset) {
    sendAll(client.get(), "xyz");
    // reset returns the number of bytes read since the mark, here 1, and goes back only if the
    // mark still holds.
    in->mark(1);
    EXPECT_EQ('x', in->read());
    EXPECT_EQ(1, in->reset());
    EXPECT_EQ('x', in->read());

    in->mark(1);
    EXPECT_EQ('y', in->read());
    // Second byte after mark(1), one more than the mark allows. So reset still reports 2, but the
    // next read does not return to 'y'.
    EXPECT_EQ('z', in->read());
    EXPECT_EQ(2, in->reset());  // the mark lapsed: the position stays
    EXPECT_EQ(0, in->reset());
    client.reset();
    EXPECT_EQ(-1, in->read());
}

// A mark that asks for more than the buffer holds makes the buffer grow, so
// that look-ahead survives refills.
TEST_F(SocketTest, LongMarkSurvivesRefills) {
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    // Sends from its own thread, so that a full socket buffer cannot block the reader.
    std::thread writer([&] { sendAll(client.get(), data); });
    in->mark(10000);
    std::string first, again;
    for (size_t i = 0; i < data.size(); ++i) first += static_cast<char>(in->read());
    EXPECT_EQ(10000, in->reset());
    for (size_t i = 0; i < data.size(); ++i) again += static_cast<char>(in->read());
    writer.join();
    EXPECT_TRUE(first == data);
    EXPECT_TRUE(again == data);
}

TEST_F(SocketTest, AvailableWaitsForData) {
    EXPECT_EQ(0, in->available(200));
    sendAll(client.get(), "ab");
    // The result means yes, not a count: two bytes were sent and it is still 1.
    EXPECT_EQ(1, in->available(10000));
    EXPECT_EQ('a', in->read());
    // Buffered bytes count without asking the connection.
    EXPECT_EQ(1, in->available(10000));
    EXPECT_EQ('b', in->read());
    EXPECT_EQ(0, in->available(100));
    client.reset();
    EXPECT_EQ(1, in->available(10000));  // the end can be read at once
    EXPECT_EQ(-1, in->read());
}

TEST_F(SocketTest, ReadTimeoutBoundsASilentPeer) {
    in->setReadTimeout(200);
    // A timeout gives the same -1 as the end, but it does not last: the next read delivers 'q'.
    EXPECT_EQ(-1, in->read());
    sendAll(client.get(), "q");
    EXPECT_EQ('q', in->read());
}

// Everything written before the end arrives, even with unread input left.
TEST_F(SocketTest, DestructionDeliversWhatWasWritten) {
    // Closing a TCP socket with unread input can make the system reset the connection and drop
    // data still on its way. The destructor therefore has to drain the input first.
    sendAll(client.get(), "unread request bytes");
    std::string payload(200000, 'p');
    std::string received;
    std::thread peer([&] {
        char buffer[8192];
        ssize_t n;
        while ((n = recv(client.get(), buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
        client.reset();
    });
    sendAll(server->getFd(), payload);
    server.reset();  // returns once the peer has closed
    peer.join();
    EXPECT_EQ(payload.size(), received.size());
}

TEST_F(SocketTest, DestructionWaitsOnlyForASilentPeer) {
    Socket::drainSeconds = 1;
    server.reset();  // the peer keeps the connection open
    char c;
    // The end is seen although the client never closed, so the sending side was shut down.
    EXPECT_EQ(0, recv(client.get(), &c, 1, 0));  // but saw the end
}

TEST_F(SocketTest, DestructionDrainIsBounded) {
    // drainSeconds bounds the silence and drainLimitSeconds the whole wait. The peer sends a byte
    // every 50 ms, so five silent seconds never come and only the limit of one second ends the
    // drain.
    Socket::drainSeconds = 5;
    Socket::drainLimitSeconds = 1;
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop && send(client.get(), "x", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    server.reset();  // would never return if the drain had no limit
    stop = true;
    chatter.join();
}

TEST(SocketPeerTest, NonInetPeerStaysUnknown) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    Socket::drainSeconds = 1;
    UniqueFd other(pair[1]);
    {
        Socket socket(pair[0]);
        EXPECT_STREQ("unknown", socket.getPeerAddress().cString());
        // Closed while socket still exists, so that its destructor finds the peer gone and need
        // not wait.
        other.reset();
    }
    Socket::drainSeconds = 10;
}

TEST(ServerSocketTest, WaitsForAPortHeldByAnother) {
    int savedAttempts = ServerSocket::bindAttempts;
    int savedPause = ServerSocket::bindRetryMilliseconds;
    auto holder = std::make_unique<ServerSocket>(0, "127.0.0.1");
    int port = holder->getPort();

    // Three attempts with 10 ms between them, so the refusal comes quickly while holder keeps the
    // port.
    ServerSocket::bindAttempts = 3;
    ServerSocket::bindRetryMilliseconds = 10;
    try {
        ServerSocket refused(port, "127.0.0.1");
        FAIL() << "bound a port in use";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_EQ("cannot bind socket to port " + std::to_string(port), owned->cString());
    }

    // Up to 300 attempts 100 ms apart, about 30 seconds. The port is freed after 500 ms, so a few
    // failed attempts come before the one that succeeds.
    ServerSocket::bindAttempts = 300;
    ServerSocket::bindRetryMilliseconds = 100;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.reset();
    });
    ServerSocket later(port, "127.0.0.1");
    release.join();
    EXPECT_EQ(port, later.getPort());
    UniqueFd client = connectTo(port);
    std::unique_ptr<Socket> accepted(later.accept());
    EXPECT_NE(nullptr, accepted);
    client.reset();

    ServerSocket::bindAttempts = savedAttempts;
    ServerSocket::bindRetryMilliseconds = savedPause;
}

TEST(ServerSocketTest, BadAddressIsRefused) {
    try {
        ServerSocket bad(0, "not an address");
        FAIL() << "accepted a bad address";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_STREQ("invalid bind address not an address", owned->cString());
    }
}

TEST(WaitForInputTest, WaitsForTheStreamsDescriptor) {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    FILE* stream = fdopen(ends[0], "r");
    ASSERT_NE(nullptr, stream);
    // Nothing has been written yet, so the wait runs out and returns 0; with a byte in the pipe
    // the result is positive.
    EXPECT_EQ(0, waitForInput(stream, 1));
    ASSERT_EQ(1, write(ends[1], "x", 1));
    EXPECT_GT(waitForInput(stream, 10), 0);
    // Only the writing end is closed by hand: fdopen tied the reading end to the stream, and
    // fclose closes it.
    close(ends[1]);
    fclose(stream);
}

}  // namespace
