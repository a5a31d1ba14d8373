/*
 * Checks how LineReader cuts the bytes of a descriptor into lines, with pipes playing the tool
 * whose output is read. Closing the write end stands for the end of the output; until then an
 * unfinished line makes next() wait, and silence beyond its timeout ends in an exception. Fixed
 * inputs go through linesOf, while the tests about timing keep the pipe open and write piece by
 * piece between calls.
 */
#include "core/LineReader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/UniqueFd.h"

namespace {

// Owns both ends, so a reader on readEnd.get() is usable only while the Pipe lives.
struct Pipe {
    UniqueFd readEnd, writeEnd;
    Pipe() {
        int ends[2];
        EXPECT_EQ(0, pipe(ends));
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
    }
    // Nobody reads during this call, so the bytes must fit into the pipe's buffer or the test
    // would block.
    void write(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writeEnd.get(), bytes.data(), bytes.size()));
    }
};

// Feeds the bytes, ends the output and collects every line handed out.
std::vector<std::string> linesOf(const std::string& bytes) {
    Pipe pipe;
    pipe.write(bytes);
    // Without this the reader would wait for more bytes after the last line and time out instead
    // of returning null.
    pipe.writeEnd.reset();
    LineReader reader(pipe.readEnd.get());
    std::vector<std::string> lines;
    while (const char* line = reader.next(5)) lines.emplace_back(line);
    return lines;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

// A backspace after text hands out the line so far, and later characters overwrite it: "abc\b9"
// gives "abc", then "ab9". One LF directly after a line end is swallowed, whether that end was CR
// or LF.
TEST(LineReaderTest, SplitsOutputIntoLines) {
    const Case cases[] = {
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"CR LF is one line end", "abc\r\ndef", {"abc", "def"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"no final line end", "last", {"last"}},
        {"empty line after LF is swallowed", "a\n\nb\n", {"a", "b"}},
        {"second empty line survives", "a\n\n\nb\n", {"a", "", "b"}},
        {"leading LF gives an empty line", "\nx\n", {"", "x"}},
        {"backspaces overwrite in place", "12%\b\b\b13%\n", {"12%", "13%"}},
        {"partial overwrite keeps the prefix", "abc\b9\n", {"abc", "ab9"}},
        {"backspace never goes below column 0", "ab\b\b\b\bz\n", {"ab", "z"}},
        {"backspaces alone make no line", "\b\b\bx\n", {"x"}},
        {"nothing at all", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lines, linesOf(c.input)) << c.name;
}

// A line holds at most 4096 characters, so 5000 are split into 4096 and 904.
TEST(LineReaderTest, FullBufferIsALineOfItsOwn) {
    std::vector<std::string> lines = linesOf(std::string(5000, 'x') + "\n");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string(4096, 'x'), lines[0]);
    EXPECT_EQ(std::string(904, 'x'), lines[1]);
}

// A line continued after backspaces could outgrow the line buffer.
TEST(LineReaderTest, ContinuedLineNeverOverflows) {
    // The backspace moves to column 3999, which leaves room for 4096 - 3999 = 97 of the 200 y; the
    // other 103 start a new line.
    std::string input = std::string(4000, 'x') + "\b" + std::string(200, 'y') + "\n";
    std::vector<std::string> lines = linesOf(input);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::string(4000, 'x'), lines[0]);
    EXPECT_EQ(std::string(3999, 'x') + std::string(97, 'y'), lines[1]);
    EXPECT_EQ(std::string(103, 'y'), lines[2]);
}

// Line ends split across two reads behave as if they had come together.
TEST(LineReaderTest, LineEndsSplitAcrossReads) {
    Pipe pipe;
    LineReader reader(pipe.readEnd.get());
    pipe.write("abc\r");
    // The lone CR ends the line at once; the reader must remember it to swallow the LF that
    // arrives next.
    EXPECT_STREQ("abc", reader.next(5));
    pipe.write("\ndef\n");
    EXPECT_STREQ("def", reader.next(5));

    pipe.write("12%\b\b");
    EXPECT_STREQ("12%", reader.next(5));
    pipe.write("\b13%\n");
    EXPECT_STREQ("13%", reader.next(5));
    pipe.writeEnd.reset();
    EXPECT_EQ(nullptr, reader.next(5));
    // The end of the output is lasting: further calls return null again.
    EXPECT_EQ(nullptr, reader.next(5));
}

TEST(LineReaderTest, HasLineTellsWhetherNextWouldWait) {
    Pipe pipe;
    LineReader reader(pipe.readEnd.get());
    EXPECT_FALSE(reader.hasLine());
    pipe.write("a\nb\npartial");
    EXPECT_STREQ("a", reader.next(5));
    EXPECT_TRUE(reader.hasLine());
    EXPECT_STREQ("b", reader.next(5));
    // The unfinished "partial" does not count as a line while the write end is open.
    EXPECT_FALSE(reader.hasLine());
    pipe.writeEnd.reset();
    EXPECT_STREQ("partial", reader.next(5));
    EXPECT_FALSE(reader.hasLine());
    EXPECT_EQ(nullptr, reader.next(5));
}

TEST(LineReaderTest, SilenceLongerThanTheTimeoutThrows) {
    Pipe pipe;
    LineReader reader(pipe.readEnd.get());
    pipe.write("no end yet");
    try {
        reader.next(1);
        FAIL() << "no timeout";
    } catch (Exception* e) {
        // The exception is thrown as a pointer, so the catcher has to take ownership.
        ExceptionPtr owned(e);
        EXPECT_STREQ("timeout", owned->cString());
    }
    // The bytes read so far are kept for the next call.
    pipe.write("\n");
    EXPECT_STREQ("no end yet", reader.next(1));
}

// Raw readers of a tool's output switch the pipe to non-blocking mode.
TEST(LineReaderTest, WaitsOnANonBlockingDescriptor) {
    // An empty non-blocking pipe makes read fail at once, which must be taken as a reason to wait,
    // not as the end.
    Pipe pipe;
    fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK);
    LineReader reader(pipe.readEnd.get());
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe.write("late\n");
    });
    // The line comes about 100 ms later, so a timeout of 0 does not mean giving up at once.
    EXPECT_STREQ("late", reader.next(0));
    // The thread uses pipe, so it must finish before the write end is closed.
    writer.join();
    pipe.writeEnd.reset();
    EXPECT_EQ(nullptr, reader.next(0));
}

}  // namespace
