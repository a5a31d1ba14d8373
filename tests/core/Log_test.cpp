/*
 * Checks the log by writing entries through the global theLog and reading the file back, and
 * PrintWriter by writing into one end of a socket pair and reading the other. The log tests share
 * theLog and config with the whole process, so the fixture points both at a new directory before
 * each test and resets the level and debug settings afterwards. The PrintWriter tests need no
 * fixture, but they restore the process-wide limit and timeout they change.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestDir.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/PrintWriter.h"

namespace {

// Points the log at a fresh directory and reads back what it wrote.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        config.setItemFromText("logDir", (dir + "/").c_str());
        config.setItemFromText("logLevel", "4");
        config.setItemFromText("debug", "");
        // The directory must be set before this, as open() creates the file from the current
        // settings.
        theLog.open(false);
        ASSERT_TRUE(theLog.isOpen());
        // Anything a previous test left in the fold is flushed out here.
        theLog.log(1, "start of test");
        // Taken after the marker entry, so that newLines() shows only what the test itself wrote.
        before = lines().size();
    }
    void TearDown() override {
        config.setItemFromText("logLevel", "1");
        config.setItemFromText("debug", "");
    }
    // Reads the file anew on each call, so entries must have reached it by the time the log call
    // returns.
    std::vector<std::string> lines() {
        std::ifstream in(dir + "/log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Works only while the file grows; after a rotation the old count no longer fits, and the test
    // there uses lines().
    std::vector<std::string> newLines() {
        std::vector<std::string> all = lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }
    TestDir scratch{"tvx-log"};
    // Refers into scratch, which therefore has to be declared first.
    const std::string& dir = scratch.dir;
    size_t before = 0;
};

// An entry is six digits, T with at least five digits, the level and the text. The line break
// becomes <br>, so one entry stays one line in the file.
TEST_F(LogTest, LineFormatAndNewlines) {
    theLog.log(3, String::tmp.append("two\nlines"));
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d{6} T\d{5,} L3 two<br>lines)")))
        << got[0];
}

// The first "same" is written at once and the next two are only counted. The count appears,
// without the usual prefix, when a different entry arrives, so four calls give three lines.
TEST_F(LogTest, RepeatsAreFolded) {
    theLog.log(1, "same");
    theLog.log(1, "same");
    theLog.log(1, "same");
    theLog.log(1, "other");
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].ends_with(" L1 same"));
    EXPECT_EQ(got[1], "repeated 2 times");
    EXPECT_TRUE(got[2].ends_with(" L1 other"));
}

TEST_F(LogTest, LevelsFilter) {
    config.setItemFromText("logLevel", "2");
    theLog.log(3, "hidden");
    // note() logs at level 3, so a limit of 2 hides it.
    theLog.note("hidden %d", 3);
    theLog.detail("hidden %d", 4);
    theLog.log(2, "shown");
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" L2 shown"));
}

TEST_F(LogTest, NoteIsCutAt1023Characters) {
    std::string big(2000, 'n');
    theLog.note("%s", big.c_str());
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" L3 " + std::string(1023, 'n')));
}

// The category is searched for in the debug text, not the other way round. "Process::start" does
// not occur in "Process WriterQueues", so c is dropped, while "Process" does occur in
// "Process::start", so f is written. tracef() marks its line with L* and leaves the category out.
TEST_F(LogTest, TraceCategoriesMatchBySubstring) {
    config.setItemFromText("debug", "Process WriterQueues");
    theLog.trace("Process", String::tmp.append("a"));
    theLog.trace("WriterQueues", String::tmp.append("b"));
    theLog.trace("Process::start", String::tmp.append("c"));
    theLog.tracef("Process", "d %d", 1);
    config.setItemFromText("debug", "Process::start");
    theLog.trace("Process::start", String::tmp.append("e"));
    theLog.trace("Process", String::tmp.append("f"));
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].ends_with(" L9 Process a"));
    EXPECT_TRUE(got[1].ends_with(" L9 WriterQueues b"));
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(\d{6} T\d{5,} L\* d 1)"))) << got[2];
    EXPECT_TRUE(got[3].ends_with(" L9 Process::start e"));
    EXPECT_TRUE(got[4].ends_with(" L9 Process f"));

    config.setItemFromText("debug", "");
    // At level 9 the trace is written although the debug text is empty.
    config.setItemFromText("logLevel", "9");
    theLog.trace("anything", String::tmp.append("g"));
    EXPECT_TRUE(newLines().back().ends_with(" L9 anything g"));
}

TEST_F(LogTest, ReopenFollowsARotatedFile) {
    theLog.log(1, "before rotation");
    // Renaming does not affect the open descriptor, which would go on writing to log.1 until
    // reopen() creates a new file under the old name.
    ASSERT_EQ(rename((dir + "/log").c_str(), (dir + "/log.1").c_str()), 0);
    theLog.reopen();
    theLog.log(1, "after rotation");
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" L1 after rotation"));
}

TEST_F(LogTest, FreeOfNonTemporaryIsLogged) {
    String member("member text");
    // The string is a member-like one and not a temporary, so the call is reported at level 1 with
    // its text.
    String::free(&member);
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" L1 String::free: non-tmp string: <member text>"));
}

// The log reports the buffer counters' warning itself; writing an entry
// must not add buffers of its own.
TEST_F(LogTest, WritingAnEntryBuildsNoBuffers) {
    // The message is built before the counter is read, as building it may itself add a buffer. The
    // local count hides the fixture's line count of the same name, which newLines() still uses.
    String* message = String::tmp.append("counted\nentry");
    int64_t before = StringBuffer::no;
    theLog.write(3, message);
    EXPECT_EQ(StringBuffer::no, before);
    std::vector<std::string> got = newLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" L3 counted<br>entry")) << got[0];
}

// A server with many open files hands out descriptor numbers beyond what an
// fd_set can hold.
TEST(PrintWriterTest, WorksOnDescriptorNumbersBeyondFdSetSize) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int high = FD_SETSIZE + 100;
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        struct rlimit raised = limit;
        // The limit is one above the highest usable number, hence the + 1.
        raised.rlim_cur = static_cast<rlim_t>(high) + 1;
        if (raised.rlim_max < raised.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "descriptor limit too low";
    }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Every lower number taken: the writer's own duplicate lands high up.
    std::vector<int> fillers;
    // dup() returns the lowest free number, so repeating it fills every gap up to high.
    for (int f = dup(fds[1]); f >= 0; f = dup(fds[1])) {
        fillers.push_back(f);
        if (f >= high) break;
    }
    ASSERT_FALSE(fillers.empty());
    ASSERT_GE(fillers.back(), high);
    // Frees just the top number, the only one left for the duplicate PrintWriter makes.
    close(fillers.back());
    fillers.pop_back();
    {
        PrintWriter w(fds[0]);
        EXPECT_GE(w.getFd(), FD_SETSIZE);
        for (int f : fillers) close(f);
        // These descriptors are closed already; the emptied list keeps the loop below from closing
        // their numbers again.
        fillers.clear();
        w.print("far away");
        char buf[32] = {};
        ASSERT_EQ(read(fds[1], buf, sizeof buf), 8);
        EXPECT_STREQ(buf, "far away");
    }
    for (int f : fillers) close(f);
    close(fds[0]);
    close(fds[1]);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PrintWriterTest, WritesAllAndTimesOutOnAStuckPeer) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        PrintWriter w(fds[0]);
        w.print("hello ");
        w.print(String("world"));
        char buf[32] = {};
        // Both prints arrive together, 6 + 5 = 11 bytes, and the zeroed buffer ends the string.
        ASSERT_EQ(read(fds[1], buf, sizeof buf), 11);
        EXPECT_STREQ(buf, "hello world");

        PrintWriter moved(std::move(w));
        // Moving hands the descriptor over and leaves -1 behind, so only one of the two objects
        // closes it.
        EXPECT_EQ(w.getFd(), -1);
        int saved = PrintWriter::timeoutSeconds;
        PrintWriter::timeoutSeconds = 1;
        // One mebibyte is meant to exceed what the socket buffers hold; as nobody reads, print()
        // gets stuck and gives up after the one second set above.
        std::string big(1 << 20, 'x');
        bool timedOut = false;
        try {
            moved.print(big.c_str());
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            timedOut = e->getMessage().equals("timeout");
        }
        // The timeout is static and shared by all writers, so the old value is put back before the
        // check.
        PrintWriter::timeoutSeconds = saved;
        EXPECT_TRUE(timedOut);
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
