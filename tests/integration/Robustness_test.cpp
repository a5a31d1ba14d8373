// Hostile and malformed input through a real daemon: garbage command lines,
// raw byte streams and HTTP garbage.  After each probe the daemon must still
// run, answer a well-formed command on a fresh connection, keep every
// command line to exactly one final reply, and log no sanitizer report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/DaemonFixture.h"

#include "TestRandom.h"

namespace {

using Lines = std::vector<std::string>;

using Random = TestRandom;

// Puts a LF after each line, the last one too, so a reply of the single line "ERR x" becomes "ERR
// x\n" and an empty reply becomes "". Comparing with such a string therefore also checks that no
// other line came with it.
std::string joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// rfind with position 0 only looks at the start of the line, so this is a prefix test. The blank
// belongs to the prefix: "OK " without further text passes, while a "HINT ..." line does not.
bool isFinal(const std::string& line) {
    return line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0;
}

// For commands without data only. The placeholder neither equals an expected reply nor passes
// isFinal(), so a connection that gave nothing fails the caller's comparison instead of calling
// back() on an empty vector.
std::string finalReply(DaemonFixture::Connection& c, const std::string& line) {
    c.send(line + "\n");
    Lines lines = c.readReply();
    return lines.empty() ? "<no reply>" : lines.back();
}

// The daemon is alive, greets a new client and answers it in step, and its
// output holds no sanitizer report.
void expectHealthy(DaemonFixture& daemon, const std::string& after) {
    // A failed ASSERT leaves only this helper, and the calling test goes on after it. The log goes
    // into the message because it is the one trace a dead daemon leaves.
    ASSERT_TRUE(daemon.running()) << "after " << after << ":\n" << daemon.logText();
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "noop"), "OK ") << "after " << after;
    // Asked twice to see that the replies are in step: a surplus line of other text left behind by
    // the first answer would be read here.
    EXPECT_EQ(finalReply(*c, "noop"), "OK ") << "after " << after;
    // Read after the commands above, so that a report caused by answering them is in the text as
    // well.
    const std::string log = daemon.logText();
    // The wording of the undefined behaviour sanitizer. By default it prints and lets the process
    // go on, so running() alone would not show it.
    EXPECT_EQ(std::string::npos, log.find("runtime error")) << "after " << after << ":\n" << log;
    EXPECT_EQ(std::string::npos, log.find("ERROR: AddressSanitizer"))
        << "after " << after << ":\n" << log;
}

// Command words no stream can hold as a length or an upload, and the
// encodings that end inside a word.
const char* const kArguments[] = {
    "99999999999999999999", "-99999999999999999999", "9223372036854775808", "-1", "-0",
    "0", "644", "777777777777", "4294967296", "2147483648", "%", "abc%", "%u", "%4", "%u12",
    "%zz", "%u00", "%uD800", "%uFFFF", "%00", "\\", "a\\", "\\_", "x", "/", "a/../b",
    "%2E%2E", "\xff\xfe", "\xc3", "+5", "1e9", "0x10", "%0A", "a%0Db", "%u000A%", "%09"};

// Every command whose line is not followed by data.
const char* const kCommands[] = {
    "client", "vm", "system", "user", "setProtocol", "noop", "newSession", "openSession",
    "closeSession", "getSessionInfo", "listSessions", "listProjects", "loadProject", "mkdir",
    "list", "stat", "resetOptions", "setBlankTOC", "setBurnOffline", "setCloseCD", "setDAO",
    "setDVDVideo", "setFormat", "setHFS", "setHideContents", "setJoliet", "setLaserOff",
    "setOverburn", "setRejectEmptyCD", "setRejectWithoutUserID", "setRockRidge",
    "setShowCdrecord", "setShowMkisofs", "setWaitForEmptyCD", "setCopies", "setSpeed",
    "setVerify", "setMedium", "setVolumeID", "setAcceptKey", "setWriteProtection",
    "setBootImage", "remove", "linkFile", "linkTrack", "frobnicate", "NOOP"};

// Builds a line out of a command word and a random number of arguments. It must hold no LF and
// stay within 1023 bytes, as the callers count on one reply for each line.
std::string randomCommandLine(Random& random) {
    std::string line = random.pick(kCommands);
    int words = random.below(6);
    for (int i = 0; i < words; ++i) {
        // Now and then two blanks stand between words, so the splitting of the line also meets an
        // empty gap.
        line += random.below(8) == 0 ? "  " : " ";
        switch (random.below(6)) {
            case 0:
                // Together with the command word this goes over the limit and is cut below: "noop
                // " and 1023 letters are 1028 bytes, of which 1023 stay, 1018 of them letters.
                // Arguments added after it are lost in the cut.
                line += std::string(1023, 'w');  // the longest word a line can hold
                break;
            case 1: {
                std::string bytes;
                for (int j = random.below(12); j > 0; --j) {
                    // Starting at 0x20 leaves out the control characters, above all LF, which
                    // would turn one line into two commands with two replies. The upper end is
                    // 0x20 + 0xDF = 0xFF, so bytes that are not valid UTF-8 do occur.
                    bytes.push_back(static_cast<char>(0x20 + random.below(0xE0)));
                }
                line += bytes;
                break;
            }
            default:
                // Cases 2 to 5 all end here, which makes the words of the table more frequent than
                // the two generated kinds.
                line += random.pick(kArguments);
        }
    }
    // The NUL is built as a std::string of length 1, because a literal that begins with NUL would
    // be appended as an empty C string. The text behind it must not become a command of its own.
    if (random.below(10) == 0) line += std::string(1, '\0') + "\x01 hidden behind a NUL";
    // Longer lines are split into pieces; each line here is one command.
    if (line.size() > 1023) line.resize(1023);
    while (!line.empty() && line.back() == ' ' && random.below(2) == 0) line.pop_back();
    return line;
}

// All four connections use one daemon, so damage done by an earlier line can still show up later.
// 4 times 150 lines are sent, and a reply is read after each before the next goes out.
TEST(RobustnessTest, EveryMalformedCommandLineGetsExactlyOneFinalReply) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    Random random(11);
    for (int connection = 0; connection < 4; ++connection) {
        auto c = daemon.connectTVXP();
        // The connections start in different states: 0 with the default protocol, 1 with protocol
        // 4, 2 and 3 with protocol 4 and an open session. The random lines may change that state
        // again.
        if (connection > 0) {
            ASSERT_EQ(finalReply(*c, "setProtocol 4"), "OK ");
        }
        if (connection >= 2) {
            ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
        }
        for (int i = 0; i < 150; ++i) {
            const std::string line = randomCommandLine(random);
            // Both line ends are used. A line already cut to 1023 bytes may get a CR on top, and
            // must still bring just one reply.
            c->send(line + (random.below(3) == 0 ? "\r\n" : "\n"));
            Lines reply = c->readReply();
            // An ASSERT, since back() in the next check needs at least one line.
            ASSERT_FALSE(reply.empty()) << "no reply to <" << line << ">\n" << daemon.logText();
            ASSERT_TRUE(isFinal(reply.back())) << "<" << line << ">:\n" << joined(reply);
        }
        // In step: the next reply belongs to the next command.
        EXPECT_EQ(finalReply(*c, "noop"), "OK ") << "connection " << connection;
    }
    expectHealthy(daemon, "malformed command lines");
}

// Account commands with hostile names and addresses: the accounts file
// keeps one account per line.
TEST(RobustnessTest, AccountCommandsWithHostileWords) {
    DaemonFixture daemon;
    daemon.installMailStandIn();
    ASSERT_TRUE(daemon.start());
    Random random(14);
    auto c = daemon.connectTVXP();
    ASSERT_EQ(finalReply(*c, "setProtocol 4"), "OK ");
    // Counts the "OK added" replies of the random loop and of the fixed names below. At the end it
    // must equal the number of lines in the accounts file, so each "newAccount" sent here has to
    // be counted.
    int added = 0;
    const std::string longWord(1000, 'u');
    // The table keeps a bare pointer into longWord, which must therefore outlive it and stay
    // unchanged.
    const char* const words[] = {"joe", "a%0Ab", "a%3Ab", "x%0D", longWord.c_str(),
                                 "j@example.org", "-x", "%", "%u0000", "root", "a%20b",
                                 "joe%0Aeve:VKabc:e@x", "\xff", "-f@x", "a@b%0Ac@d"};
    for (int i = 0; i < 150; ++i) {
        const char* const commands[] = {"newAccount", "login", "changePassword", "user",
                                        "system", "listProjects", "saveProject", "loadProject",
                                        "listSessions", "openSession"};
        std::string line = random.pick(commands);
        // Words are drawn independently, so a command may have too few of them, or the same one
        // twice, and a name may come up again in a later round.
        for (int w = random.below(4); w > 0; --w) line += std::string(" ") + random.pick(words);
        // Two long words already exceed the limit. Cut to 1023 bytes, the line stays one command;
        // otherwise it would be split, and the surplus reply would be taken for the answer to the
        // next command.
        if (line.size() > 1023) line.resize(1023);
        c->send(line + "\n");
        Lines reply = c->readReply();
        ASSERT_FALSE(reply.empty()) << line << "\n" << daemon.logText();
        ASSERT_TRUE(isFinal(reply.back())) << line << ":\n" << joined(reply);
        // The comparison adds 1 for a new account and 0 for any other reply.
        added += reply.back() == "OK added";
    }
    EXPECT_EQ(finalReply(*c, "noop"), "OK ");
    // Names that decode to LF, CR, tab, bytes that are not UTF-8, and NUL must be accepted, not
    // merely survived. The long name is cut to 900 so that the whole command fits in a line: 11 +
    // 900 + 14 = 925 bytes, while 1000 letters would make 1025.
    for (const std::string& name : {std::string("a%0Ab"), std::string("x%0D"),
                                     std::string("t%09u"), std::string("%FF%FE"),
                                     std::string("b%00c"), longWord.substr(0, 900)}) {
        std::string reply = finalReply(*c, "newAccount " + name + " j@example.org");
        EXPECT_EQ(reply, "OK added") << name;
        added += reply == "OK added";
    }
    // Whatever the names held, the file has one three-field line per account.
    const std::string accounts = DaemonFixture::readFile(daemon.path("conf/accounts"));
    int lines = 0;
    size_t start = 0;
    // Walks over the pieces that end in LF. For "a:b:c\nd:e:f\n", lf is 5 and then 11 while start
    // is 0 and then 6, which gives two lines. start has to move before the next find() uses it. A
    // last line without LF is not counted and would show up as a difference to added.
    for (size_t lf = accounts.find('\n'); lf != std::string::npos;
         start = lf + 1, lf = accounts.find('\n', start)) {
        const std::string line = accounts.substr(start, lf - start);
        if (line.empty()) continue;
        ++lines;
        // Two colons separate three fields. A name such as "a%3Ab" written in decoded form would
        // bring a third one.
        EXPECT_EQ(2, std::count(line.begin(), line.end(), ':')) << line;
        EXPECT_EQ(std::string::npos, line.find('\r')) << line;
    }
    // A decoded LF inside a name would spread one account over two lines and make lines larger
    // than added.
    EXPECT_EQ(added, lines) << accounts;

    // A password word of 512 bytes or more once failed in the hashing.
    EXPECT_EQ(finalReply(*c, "login nobody " + std::string(600, 'p')), "ERR Unknown user.");
    expectHealthy(daemon, "account commands");
}

// One row of the table below; name only serves the failure messages.
struct UploadCase {
    const char* name;
    std::string line;  // sent with a LF; no data follows it
    std::string reply = "";  // the start of the final reply; empty for any
};

// Upload and file commands whose numbers or names are out of range: each gets
// one final reply, and no data is read for a length that was refused.
TEST(RobustnessTest, MalformedUploadAndFileCommandsLeaveTheStreamInStep) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    ASSERT_EQ(finalReply(*c, "setProtocol 4"), "OK ");
    ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
    // 300 times "d/" and the "f" make 601 characters, so the path is deep but the command still
    // fits in one line.
    std::string deepName;
    for (int i = 0; i < 300; ++i) deepName += "d/";
    deepName += "f";
    // The order matters, as all rows share one connection and one session: "dd" is made a
    // directory before a file is put over it, "putFileEnd" comes once before any "putFileStart",
    // and the last row is sent while "s1" has been started. New rows should not come between such
    // pairs without need.
    const UploadCase cases[] = {
        {"length past 64 bits", "putFile a 99999999999999999999 644 0", "ERR error in command"},
        {"negative length", "putFile a -5 644 0", "ERR error in command"},
        {"negative length past 64 bits", "putFile a -99999999999999999999 644 0",
         "ERR error in command"},
        {"length with text", "putFile a +5x 644 0", "ERR error in command"},
        {"track length past 64 bits", "putTrack 1 99999999999999999999", "ERR error in command"},
        {"negative track length", "putTrack 1 -1", "ERR error in command"},
        {"continued length past 64 bits", "putFileContinue 99999999999999999999",
         "ERR error in command"},
        {"mode past 32 bits", "mkdir m3 77777777777 0", "ERR error in command"},
        {"dot-dot in escapes", "putFile %2E%2E/x 0 644 0", "ERR file name contains /../"},
        {"percent at the end of the name", "putFile ab% 0 644 0", "OK "},
        {"wide escape cut short", "putFile cd%u4 0 644 0", "OK "},
        {"name longer than a file name", "putFile " + std::string(1000, 'n') + " 0 644 0"},
        {"300 directories deep", "putFile " + deepName + " 0 644 0"},
        {"root as a file", "putFile / 0 644 0"},
        {"dot as a file", "putFile . 0 644 0"},
        {"trailing slash", "putFile q/ 0 644 0"},
        {"double slash", "putFile // 0 644 0"},
        {"directory over a file", "mkdir ab 755 0"},
        {"directory", "mkdir dd 755 0"},
        {"file over a directory", "putFile dd 0 644 0"},
        {"mtime past time_t range", "mkdir m1 755 99999999999999999"},
        {"smallest mtime", "mkdir m2 755 -9223372036854775808"},
        {"negative mode", "mkdir m4 -1 0"},
        {"largest mtime", "putFile f1 0 644 9223372036854775807"},
        {"all mode bits", "putFile f2 0 7777 0"},
        {"negative file mode", "putFile f3 0 -7777 0"},
        {"escaped line end in the name", "putFile a%0Ab 0 644 0"},
        {"remove the root", "remove /"},
        {"remove dot", "remove ."},
        {"remove an escaped NUL", "remove %00"},
        {"list a long name", "list " + std::string(1000, 'n')},
        {"stat the root", "stat /"},
        {"link the root", "linkFile / /"},
        {"link track of a number", "linkTrack 99999999999 x"},
        {"empty track type", "putTrack 0 0"},
        {"negative track type", "putTrack -1 0"},
        {"start a file at the root", "putFileStart /"},
        {"end without an open file", "putFileEnd 644 0"},
        {"start a file", "putFileStart s1", "OK file created"},
        {"start it again", "putFileStart s1", "OK file created"},
        {"end with numbers past 64 bits", "putFileEnd 7777777777777 99999999999999999999",
         "ERR error in command"},
    };
    for (const UploadCase& u : cases) {
        c->send(u.line + "\n");
        Lines reply = c->readReply();
        // Without a reply the stream is no longer in step, and the rows after this one would be
        // judged by the wrong answers, so the test stops.
        ASSERT_FALSE(reply.empty()) << u.name << "\n" << daemon.logText();
        EXPECT_TRUE(isFinal(reply.back())) << u.name << ":\n" << joined(reply);
        // Only as many characters as the row gives are compared: "OK " accepts "OK file stored",
        // and an empty string accepts any reply.
        EXPECT_EQ(reply.back().substr(0, u.reply.size()), u.reply) << u.name << ":\n"
                                                                    << joined(reply);
        // Shows that the refused command took no data. Had "+5x" been read as a length of 5, the
        // five bytes of "noop\n" would have vanished into the file and no reply would follow.
        EXPECT_EQ(finalReply(*c, "noop"), "OK ") << u.name;
    }
    expectHealthy(daemon, "upload lengths");
}

// The byte count of a connection once overflowed when an upload announced
// the largest 64-bit length after some data had been received, which
// aborted the daemon under the sanitizers.
TEST(RobustnessTest, LargestUploadLengthDoesNotOverflowTheByteCount) {
    // The three ways to announce a length. The number is 2^63 - 1, the largest signed 64-bit
    // value, so adding even one byte already counted would pass the limit.
    for (const char* command : {"putFile big 9223372036854775807 644 0",
                                "putTrack data 9223372036854775807",
                                "putFileContinue 9223372036854775807"}) {
        // A new daemon for each command, since the stream is ended afterwards and a crash should
        // point to the command that caused it.
        DaemonFixture daemon;
        ASSERT_TRUE(daemon.start());
        auto c = daemon.connectTVXP();
        ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
        // Gets the byte count above zero before the large length arrives. The data has exactly
        // five bytes and no LF after it, because a LF would be read as the next command line.
        c->send("putFile five 5 644 0\nhello");
        ASSERT_EQ(c->readReply().back(), "OK file stored");
        // Leaves a file open for "putFileContinue", which would otherwise be refused for having no
        // open file and not for its length.
        ASSERT_EQ(finalReply(*c, "putFileStart open"), "OK file created");
        // The announced data never comes: the stream ends instead.
        c->send(std::string(command) + "\n");
        // Ends only the sending direction, so the reply can still be read.
        c->shutdownSend();
        Lines reply = c->readReply();
        // Compared as a whole: exactly this one line, with the daemon's own spelling, and no
        // second error for the missing data.
        EXPECT_EQ(joined(reply), "ERR session to big\n") << command << "\n" << daemon.logText();
        EXPECT_TRUE(c->waitClosed()) << command;
        expectHealthy(daemon, command);
    }
}

// Uploads whose data is garbage or ends early.
TEST(RobustnessTest, GarbageAndCutOffUploadData) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    Random random(13);
    // Each type gets a connection of its own, first with a complete upload of random bytes in a
    // session that is closed properly, then with one that breaks off.
    for (const char* type : {"wav", "mp3", "ogg", "data", "WAV"}) {
        auto c = daemon.connectTVXP();
        ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
        std::string data;
        // At least 2000 bytes, so that replacing the first four and taking the first 1000 further
        // down stay within the data.
        for (int i = 2000 + random.below(20000); i > 0; --i) {
            data.push_back(static_cast<char>(random.below(256)));
        }
        // A RIFF file begins with these four letters, so the random bytes behind them are met as a
        // broken WAV header. The length does not change. The comparison is exact, so "WAV" keeps
        // its random start.
        if (strcmp(type, "wav") == 0) data.replace(0, 4, "RIFF");
        c->send("putTrack " + std::string(type) + " " + std::to_string(data.size()) + "\n" + data);
        Lines reply = c->readReply();
        ASSERT_FALSE(reply.empty()) << type << "\n" << daemon.logText();
        EXPECT_TRUE(isFinal(reply.back())) << type << ":\n" << joined(reply);
        EXPECT_EQ(finalReply(*c, "noop"), "OK ") << type;
        // The next track and the end of the session finish the conversion.
        EXPECT_TRUE(isFinal(finalReply(*c, "putTrack data 0"))) << type;
        // The session must still close normally, whatever became of the garbage track.
        EXPECT_EQ(finalReply(*c, "closeSession"), "OK ") << type;
        ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
        // Announces 100000 bytes but sends 1000 and ends the stream, so the daemon is left waiting
        // for 99000 bytes that never come.
        c->send("putTrack " + std::string(type) + " 100000\n" + data.substr(0, 1000));
        c->shutdownSend();
        reply = c->readReply();
        // The cut is reported once, and the daemon then closes the connection.
        EXPECT_EQ(joined(reply), "ERR unexpected end of inStream\n") << type;
        EXPECT_TRUE(c->waitClosed()) << type;
    }
    {
        auto c = daemon.connectTVXP();
        ASSERT_EQ(finalReply(*c, "newSession"), "OK ");
        // The same cut for a file of the data track: 9 bytes of the announced 100000.
        c->send("putFile cut 100000 644 0\nonly this");
        c->shutdownSend();
        EXPECT_EQ(joined(c->readReply()), "ERR unexpected end of inStream\n");
        EXPECT_TRUE(c->waitClosed());
    }
    expectHealthy(daemon, "garbage uploads");
}

TEST(RobustnessTest, RawByteStreamsAndHTTPGarbageLeaveTheDaemonServing) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    Random random(12);

    // Lines cut off by the end of the stream: the last piece is still a
    // command.
    {
        auto c = daemon.connectTVXP();
        c->send("noop");
        c->shutdownSend();
        // Compared as an optional, so a stream that ends without a line fails the check instead of
        // being dereferenced.
        EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
        EXPECT_TRUE(c->waitClosed());
    }
    {
        auto c = daemon.connectTVXP();
        // 1723 bytes without any LF: the first 1023 make one piece and the 700 letters left over
        // another, so two errors are expected.
        c->send(std::string(1023, 'x') + std::string(700, 'y'));
        c->shutdownSend();
        EXPECT_EQ(c->readLine(), std::optional<std::string>("ERR unknown command"));
        EXPECT_EQ(c->readLine(), std::optional<std::string>("ERR unknown command"));
        EXPECT_TRUE(c->waitClosed());
    }

    // Random bytes on the command port, control characters and all.
    for (int round = 0; round < 12; ++round) {
        auto c = daemon.connectTVXP();
        std::string bytes;
        // At least one byte is sent. Rounds 0, 3, 6 and 9 may go up to thousands of bytes, beyond
        // the length of a single line.
        int length = 1 + random.below(round % 3 == 0 ? 5000 : 300);
        for (int i = 0; i < length; ++i) {
            int kind = random.below(8);
            // NUL, 0xFF and LF are chosen far more often than among evenly spread bytes, so the
            // stream falls into many short lines with odd contents.
            bytes.push_back(kind == 0   ? '\0'
                            : kind == 1 ? '\xff'
                            : kind == 2 ? '\n'
                                        : static_cast<char>(random.below(256)));
        }
        c->send(bytes);
        c->shutdownSend();
        // The replies depend on the bytes and are not checked. What counts is that the daemon
        // reaches the end of the stream and closes; a hang shows here.
        EXPECT_TRUE(c->waitClosed()) << "round " << round;
    }
    expectHealthy(daemon, "raw command bytes");

    // Garbage as the first bytes of a connection goes to the web server.
    const char* const heads[] = {"GET", "POST /", "HEAD / HTTP/1.0\r\nContent-Length:",
                                 "GET / HTTP/1.1\r\nAccept-Language:", "\r\n", ":", ""};
    for (int round = 0; round < 12; ++round) {
        // Opened without the "TVXP" line, so that the bytes below are the first ones the daemon
        // sees and decides on.
        auto c = daemon.connect();
        // Starts of requests that break off in the request line, or in a header that still lacks
        // its value; the empty one leaves only random bytes.
        std::string bytes = random.pick(heads);
        int length = random.below(round % 4 == 0 ? 6000 : 200);
        for (int i = 0; i < length; ++i) {
            int kind = random.below(6);
            bytes.push_back(kind == 0   ? ' '
                            : kind == 1 ? ':'
                            : kind == 2 ? '\n'
                                        : static_cast<char>(random.below(256)));
        }
        // An empty head with no random bytes would send nothing at all, so one byte stands in.
        if (bytes.empty()) bytes = "\xff";
        // The blank line ends the request header. Without it the stream usually ends while the
        // header is still being read, so both paths get their turn.
        if (random.below(2) == 0) bytes += "\r\n\r\n";
        c->send(bytes);
        c->shutdownSend();
        EXPECT_TRUE(c->waitClosed()) << "round " << round;
    }
    expectHealthy(daemon, "HTTP garbage");

    // The rest of an opening "TVXP" line is dropped, whatever it holds.
    for (int round = 0; round < 6; ++round) {
        auto c = daemon.connect();
        // Upper and lower case, with a blank or a tab after the word, must all be recognized as
        // the opening line.
        std::string line = round % 2 == 0 ? "TVXP " : "tvxp\t";
        for (int i = random.below(900); i > 0; --i) {
            char b = static_cast<char>(random.below(256));
            // LF and CR become blanks, as either could end the line early; what followed would
            // then run as commands, and their replies would come before that of "noop".
            line.push_back(b == '\n' || b == '\r' ? ' ' : b);
        }
        c->send(line + (round % 3 == 0 ? "\n" : "\r\n"));
        Lines greeting = c->readReply();
        ASSERT_FALSE(greeting.empty()) << "round " << round;
        EXPECT_EQ(greeting.back(), "OK connected") << "round " << round;
        EXPECT_EQ(finalReply(*c, "noop"), "OK ") << "round " << round;
    }
    expectHealthy(daemon, "TVXP lines");
}

}  // namespace
