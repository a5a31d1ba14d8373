/*
 * Runs real programs such as /bin/sh, /bin/cat and /bin/sleep through Process and checks what the
 * parent sees of them: lines, raw bytes, results, timeouts, log files and what is left after
 * destruction. The usual path is addArg, start, readLine until it returns null, then getResult;
 * run() covers start and the wait for the result in one call. Results share one number range:
 * plain exit codes, 128 when the program cannot be executed, 129 when the working directory is
 * missing, 1000 plus the signal number after a kill, and -1 before any start.
 */
#include "core/Process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory removed with everything in it.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without its
        // directory.
        ASSERT_TRUE(scratch.made());
    }
    void TearDown() override {
        // The config object outlives each fixture, and gtest calls TearDown after a failed test
        // too, so a raised log level cannot leak into the next test.
        config.setItemFromText("logLevel", "1");
        config.setItemFromText("debug", "");
    }

    // Runs /bin/sh -c script (with the extra arguments as $1...) and collects
    // its lines.
    static std::vector<std::string> shell(const char* script, int* result,
                                          std::vector<std::string> extra = {}) {
        Process p("/bin/sh");
        p.addArg("-c");
        p.addArg(script);
        // With sh -c, the first argument after the script becomes $0. This fills that place, so
        // that the extra arguments start at $1.
        p.addArg("sh");
        for (const std::string& arg : extra) p.addArg(arg.c_str());
        p.start(nullptr, false);
        // Each line is copied before the next readLine call, so the result does not depend on how
        // long the returned pointer stays valid.
        std::vector<std::string> lines;
        while (const char* line = p.readLine(30)) lines.emplace_back(line);
        *result = p.getResult();
        return lines;
    }

    // A file that cannot be opened gives an empty text, so the comparison in the test fails
    // instead of an exception being thrown.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must stay declared before dir, which is a reference into it; members are initialised in the
    // order of their declaration.
    TestDir scratch{"tvx-process"};
    const std::string& dir = scratch.dir;
};

using Lines = std::vector<std::string>;

// Formats of addArg are checked against the argument types while compiling.
static_assert(argformat::matches<int>("speed=%d"));
static_assert(argformat::matches<const char*, int>("dev=%s:%03d"));
static_assert(argformat::matches<long, double>("%ld %5.2f%%"));
// The * takes an int of its own for the width, so this one conversion needs two arguments, the int
// first.
static_assert(argformat::matches<int, const char*>("%-*s"));
// A printf-style call cannot convert its arguments, so a long for %d must be refused even where
// the value would fit.
static_assert(!argformat::matches<long>("%d"));
static_assert(!argformat::matches<const char*>("%d"));
static_assert(!argformat::matches<int>("%s"));
// The number of arguments has to match as well: here one is lacking, in the next check one is left
// over.
static_assert(!argformat::matches<int>("%d %d"));
static_assert(!argformat::matches<int, int>("%d"));
static_assert(!argformat::matches<int>("%n"));

TEST_F(ProcessTest, ReadsLinesAndExitCode) {
    int result = -1;
    // The \r before \n is dropped, and "def" counts as a line although no newline follows it.
    EXPECT_EQ((Lines{"abc", "def"}), shell("printf 'abc\\r\\ndef'; exit 3", &result));
    EXPECT_EQ(3, result);
    // Backspaces end a line too, as programs use them to overwrite a progress display. The three
    // in a row give no empty lines between "12%" and "13%". The doubled %% is for the printf of
    // the shell.
    EXPECT_EQ((Lines{"12%", "13%"}), shell("printf '12%%\\b\\b\\b13%%\\n'", &result));
    EXPECT_EQ(0, result);
    // Standard error comes with standard output unless kept apart.
    EXPECT_EQ((Lines{"out", "err"}), shell("echo out; echo err >&2", &result));
}

// Exit codes come through unchanged, while death by a signal gives 1000 plus its number: SIGKILL
// is 9, hence 1009, and SIGTERM is 15, hence 1015. As exit codes end at 255, the two cannot be
// confused. $$ is the shell's own pid, so each kill script hits itself.
TEST_F(ProcessTest, ResultTable) {
    struct Case {
        const char* script;
        int result;
    } cases[] = {
        {"exit 0", 0},
        {"exit 255", 255},
        {"kill -9 $$", 1009},
        {"kill -TERM $$", 1015},
    };
    for (const Case& c : cases) {
        int result = -1;
        shell(c.script, &result);
        EXPECT_EQ(c.result, result) << c.script;
    }
}

// A failed execution does not make start throw. The caller sees it only as missing output and the
// result 128, so it has to look at getResult.
TEST_F(ProcessTest, ProgramThatCannotBeExecutedGives128) {
    Process p((dir + "/no-such-program").c_str());
    p.start(nullptr, false);
    EXPECT_EQ(nullptr, p.readLine(30));
    EXPECT_EQ(128, p.getResult());

    // A bare name without a slash, started by run(), must end in the same result.
    Process notInPath("tvx-no-such-program-anywhere");
    EXPECT_EQ(128, notInPath.run());
}

TEST_F(ProcessTest, WorkingDirectory) {
    Process p("/bin/pwd");
    p.start(dir.c_str(), false);
    // /bin/pwd prints the path with symbolic links resolved, so the expected path has to be
    // resolved as well.
    EXPECT_STREQ(fs::canonical(dir).c_str(), p.readLine(30));
    EXPECT_EQ(0, p.getResult());

    // With a missing directory the program must not run somewhere else: nothing is printed, and
    // 129 tells this case from the 128 of a program that cannot be executed.
    Process missing("/bin/pwd");
    missing.start((dir + "/missing").c_str(), false);
    EXPECT_EQ(nullptr, missing.readLine(30));
    EXPECT_EQ(129, missing.getResult());
}

// Arguments reach the program as they stand: no shell, no format.
TEST_F(ProcessTest, ArgumentsArePassedVerbatim) {
    int result = -1;
    // Each extra argument holds something that a shell or a format would change: a space, a
    // variable, a % conversion with a semicolon, a wildcard. The script quotes "$a", so it adds no
    // change of its own.
    Lines got = shell("for a; do echo \"<$a>\"; done", &result,
                      {"a b", "$HOME", "%s;rm -rf x", "*", ""});
    EXPECT_EQ((Lines{"<a b>", "<$HOME>", "<%s;rm -rf x>", "<*>", "<>"}), got);

    Process p("/bin/echo");
    p.addArg("dev=%s", "1,0,0");
    // With further arguments the first one is a format, giving "speed=8"; a single argument is
    // taken literally.
    p.addArg("speed=%d", 8);
    p.addArg(String::tmp.append("tsize=")->append(123)->append("s"));
    p.addArg(std::string(3000, 'L').c_str());  // long paths are not cut
    p.start(nullptr, false);
    EXPECT_EQ("dev=1,0,0 speed=8 tsize=123s " + std::string(3000, 'L'), p.readLine(30));
}

TEST_F(ProcessTest, ArgumentVectorHolds254AddedArguments) {
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo $#");
    p.addArg("sh");
    // Three arguments are already there and the loop adds 4 to 254, which is 251 more. That makes
    // 254 added ones, and 255 in getArgc together with the program name.
    for (int i = 4; i < 255; ++i) p.addArg("%d", i);
    EXPECT_EQ(255, p.getArgc());
    try {
        p.addArg("one too many");
        FAIL() << "no exception";
    } catch (Exception* e) {
        // Exceptions are thrown as pointers, so the catcher has to free them; ExceptionPtr does so
        // even if a check fails.
        ExceptionPtr owned(e);
        EXPECT_STREQ("Process::addArg: to many args", owned->cString());
    }
    // The refused argument must leave the process usable. $# does not count $0, which is "sh", so
    // the shell reports just the 251 numbers.
    p.start(nullptr, false);
    EXPECT_STREQ("251", p.readLine(30));
    EXPECT_EQ(0, p.getResult());
}

TEST_F(ProcessTest, EnvironmentIsInherited) {
    // Set in the parent before start, with spaces in the value to show that it arrives in one
    // piece. It is removed again because the environment is shared by the tests that follow.
    setenv("VDRIVE_DIR", "/tmp/some drive dir", 1);
    int result = -1;
    EXPECT_EQ((Lines{"/tmp/some drive dir"}), shell("echo \"$VDRIVE_DIR\"", &result));
    unsetenv("VDRIVE_DIR");
}

TEST_F(ProcessTest, SilentChildTimesOutAndIsKilledOnDestruction) {
    // Declared outside the try block because p is destroyed while the exception unwinds, before
    // the handler runs; the checks below need the pid after that.
    int pid = -1;
    try {
        Process p("/bin/sleep");
        p.addArg("30");
        p.start(nullptr, false);
        pid = p.getPid();
        p.readLine(1);
        FAIL() << "no timeout";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_STREQ("timeout", owned->cString());
    }
    // Killed and reaped: not even a zombie is left.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only checks that the pid exists. For a zombie kill would still
    // return 0, so ESRCH shows that the child was waited for.
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
}

TEST_F(ProcessTest, DestructionKillsTheWholeToolGroup) {
    int grandchild = -1;
    {
        Process p("/bin/sh");
        p.addArg("-c");
        // The shell prints the pid of its background sleep and then waits for it. Killing the
        // shell alone would leave that sleep running for a minute.
        p.addArg("sleep 60 & echo $!; wait");
        p.start(nullptr, false);
        const char* line = p.readLine(30);
        ASSERT_NE(nullptr, line);
        grandchild = atoi(line);
    }
    ASSERT_GT(grandchild, 0);
    // The orphan may linger as a zombie until its new parent reaps it.
    bool gone = false;
    // Polls for at most 500 times 20 ms, about ten seconds, well before the sleep would end by
    // itself.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The state letter follows the command name in parentheses, so ") Z" marks a zombie. A
        // stat file that no longer exists makes the read fail, which also means gone.
        gone = !stat || text.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(ProcessTest, KilledChildResultIs1009) {
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    ASSERT_EQ(0, kill(p.getPid(), SIGKILL));
    EXPECT_EQ(nullptr, p.readLine(30));
    EXPECT_EQ(1009, p.getResult());
    // A child can be waited for only once, so the second call has to repeat the stored result.
    EXPECT_EQ(1009, p.getResult());
}

// A connection thread may block signals; its tools must still obey SIGTERM.
TEST_F(ProcessTest, TerminateReachesChildOfThreadWithBlockedSignals) {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A signal mask is inherited through fork and exec. If the child kept it, SIGTERM would stay
    // pending and only a later SIGKILL could end the child, with 1009 instead of the expected
    // 1015.
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    // Restored right after start, so only the start itself happens with SIGTERM blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    p.terminate();
    EXPECT_EQ(1015, p.getResult());
}

TEST_F(ProcessTest, TerminateKillsChildThatIgnoresSigterm) {
    int saved = Process::terminateGraceSeconds;
    // terminate sends SIGTERM, waits this long and then kills. One second keeps the test short;
    // the value is static, so it is put back at the end.
    Process::terminateGraceSeconds = 1;
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("trap '' TERM; echo ready; while :; do sleep 1; done");
    p.start(nullptr, false);
    // Waiting for "ready" makes sure that the trap is set. A SIGTERM sent earlier could end the
    // shell at once and give 1015.
    EXPECT_STREQ("ready", p.readLine(30));
    p.terminate();
    EXPECT_EQ(1009, p.getResult());
    Process::terminateGraceSeconds = saved;
}

TEST_F(ProcessTest, SeparateStderrLeavesStdoutForRawReads) {
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo out; echo err >&2");
    // With true as second argument standard error stays apart: readLine then delivers its lines,
    // and standard output is left to readOutput.
    p.start(nullptr, true);
    EXPECT_STREQ("err", p.readLine(30));
    EXPECT_EQ(nullptr, p.readLine(30));
    p.closeInput();  // else waitIO reports the writable input at once
    std::string out;
    char buffer[64];
    for (;;) {
        p.waitIO();
        // Zero means the end of the output and a negative number that there was nothing to take
        // this time, so only zero may leave the loop.
        int n = p.readOutput(buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) out.append(buffer, n);
    }
    EXPECT_EQ("out\n", out);
    EXPECT_EQ(0, p.getResult());
}

// The decoder pattern: push input and pull output without blocking.
TEST_F(ProcessTest, PumpsDataThroughAFilter) {
    Process p("/bin/cat");
    p.start(nullptr, true);
    // More than a Linux pipe holds by default (64 KiB). Writing it all before reading would block
    // both sides: cat on its full output, the test on its full input.
    std::string input(300000, '\0');
    // As 7 is odd, the values i * 7 modulo 256 run through all 256 byte values, zero and newline
    // included, so text handling or a lost byte would show.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
    std::string output;
    size_t sent = 0;
    char buffer[4096];
    for (;;) {
        p.waitIO();
        int n = p.readOutput(buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) output.append(buffer, n);
        if (sent < input.size()) {
            // May take just a part of the data. sent moves on by what was accepted, and a result
            // of zero or less leaves the rest for the next round.
            int w = p.writeInput(input.data() + sent, static_cast<int>(input.size() - sent));
            if (w > 0) sent += w;
            // cat ends only when its input ends. Without this call readOutput would never return 0
            // and the loop would not finish.
            if (sent == input.size()) p.closeInput();
        }
    }
    EXPECT_TRUE(output == input);
    EXPECT_EQ(0, p.getResult());
}

TEST_F(ProcessTest, WritingToAChildThatStoppedReadingIsAnErrorNotASignal) {
    Process p("/bin/true");
    p.start(nullptr, false);
    // Waiting for the result first makes sure that the reading end of the pipe is gone before the
    // write.
    EXPECT_EQ(0, p.getResult());
    char data[16] = {};
    // By default such a write raises SIGPIPE, which would end the whole test program; the caller
    // must get -1 with EPIPE instead.
    EXPECT_EQ(-1, p.writeInput(data, sizeof data));
    EXPECT_EQ(EPIPE, errno);
}

TEST_F(ProcessTest, SetStdinFeedsTheChild) {
    std::string path = dir + "/input";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened for reading.
    std::ofstream(path) << "first\nsecond\n";
    Process p("/bin/cat");
    p.setStdin(open(path.c_str(), O_RDONLY));
    p.start(nullptr, false);
    EXPECT_STREQ("first", p.readLine(30));
    EXPECT_STREQ("second", p.readLine(30));
    EXPECT_EQ(nullptr, p.readLine(30));
    EXPECT_EQ(0, p.getResult());
}

// A tool must not keep open what the server holds (connections, pipes of
// other tools), or their peers never see the end.
TEST_F(ProcessTest, ChildInheritsNoOtherDescriptors) {
    int held = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(held, 0);
    // A high number, so that it does not clash with descriptors the shell opens for itself. dup2
    // leaves close-on-exec off for the copy, so only Process can close it in the child.
    ASSERT_EQ(57, dup2(held, 57));
    int result = -1;
    EXPECT_EQ((Lines{"closed"}), shell("[ -e /proc/$$/fd/57 ] && echo open || echo closed", &result));
    close(57);
    close(held);
}

TEST_F(ProcessTest, HasLineReportsBufferedLines) {
    Process p("/bin/sh");
    p.addArg("-c");
    // Both lines are written together, so "b" is already buffered once "a" has been read. The
    // sleep keeps the child alive: the last hasLine is false because no line is buffered, not
    // because the output ended.
    p.addArg("printf 'a\\nb\\n'; sleep 30");
    EXPECT_FALSE(p.hasLine());
    p.start(nullptr, false);
    EXPECT_STREQ("a", p.readLine(30));
    EXPECT_TRUE(p.hasLine());
    EXPECT_STREQ("b", p.readLine(30));
    EXPECT_FALSE(p.hasLine());
}

TEST_F(ProcessTest, OutputLogFileWithHighLogLevel) {
    config.setItemFromText("logLevel", "9");
    // The directories runs and runs/1 do not exist yet; they are created on the way, open to the
    // owner only.
    std::string path = dir + "/runs/1/output";
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("printf 'one\\ntwo'");
    p.setOutputLog(path.c_str());
    EXPECT_EQ(0, p.run());
    // The last line had no newline; the file gets one all the same.
    EXPECT_EQ("one\ntwo\n", slurp(path));
    EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(dir + "/runs").permissions()));
}

TEST_F(ProcessTest, OutputLinesGoToTheLogBelowLevel9) {
    config.setItemFromText("logDir", dir.c_str());
    config.setItemFromText("logLevel", "5");
    theLog.open(false);
    ASSERT_TRUE(theLog.isOpen());
    Process p("/bin/echo");
    p.addArg("hello log");
    p.setOutputLog((dir + "/unused").c_str());
    p.start(nullptr, false);
    char expected[64];
    // The pid is padded to five digits, so pid 42 would give " L5 S00042 hello log".
    snprintf(expected, sizeof expected, " L5 S%05d hello log", p.getPid());
    EXPECT_STREQ("hello log", p.readLine(30));
    EXPECT_EQ(0, p.getResult());
    theLog.log(1, "end of test");  // closes any open fold
    EXPECT_NE(std::string::npos, slurp(dir + "/log").find(expected));
    // At level 5 the lines went to the common log, so the file named by setOutputLog is not even
    // created.
    EXPECT_FALSE(fs::exists(dir + "/unused"));
}

TEST_F(ProcessTest, MarkerFileRecordsHowFarTheChildGot) {
    config.setItemFromText("logDir", dir.c_str());
    // This debug item makes each child append its steps to a file named after its pid, below
    // logDir.
    config.setItemFromText("debug", "Process::start");
    Process ok("/bin/true");
    EXPECT_EQ(0, ok.run());
    EXPECT_EQ("1\n2\n3\n4\n", slurp(dir + "/childs/" + std::to_string(ok.getPid())));

    Process missing((dir + "/nothing").c_str());
    EXPECT_EQ(128, missing.run());
    // The fifth step comes after the attempt to execute the program, which returns only on
    // failure. So a 5 at the end marks a program that could not be executed.
    EXPECT_EQ("1\n2\n3\n4\n5\n", slurp(dir + "/childs/" + std::to_string(missing.getPid())));
}

// Tools are started from many connection threads at once.
TEST_F(ProcessTest, ConcurrentStartsFromManyThreads) {
    // Shared by all threads, hence atomic. It counts only runs that were right in full, so 4
    // threads with 10 runs each must give 40.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 10; ++i) {
                Process p("/bin/echo");
                p.addArg("%d-%d", t, i);
                p.start(nullptr, false);
                const char* line = p.readLine(60);
                std::string expected = std::to_string(t) + "-" + std::to_string(i);
                // The text must be the one of this thread and run, followed by the end of output.
                // A pipe end leaked into a child of another thread could delay that end.
                if (line != nullptr && expected == line && p.readLine(60) == nullptr && p.getResult() == 0)
                    ++good;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(40, good.load());
}

TEST_F(ProcessTest, SecondStartIsRefused) {
    Process p("/bin/true");
    p.start(nullptr, false);
    try {
        p.start(nullptr, false);
        FAIL() << "started twice";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_STREQ("Process::start: already started", owned->cString());
    }
    // The refused second start must not disturb the child that is already running.
    EXPECT_EQ(0, p.getResult());
}

// Each call must be harmless without a child: no result, no line, no waiting, and terminate has
// nothing to signal.
TEST_F(ProcessTest, NeverStartedProcessHasNoResult) {
    Process p("/bin/true");
    EXPECT_EQ(-1, p.getResult());
    EXPECT_EQ(nullptr, p.readLine(1));
    p.terminate();
    EXPECT_EQ(-1, p.getResult());
}

}  // namespace
