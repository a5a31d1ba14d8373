// The command protocol through a real daemon: greeting, framing, word
// decoding, the order of checks and the connection and identity commands.
#include <crypt.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "integration/DaemonFixture.h"

namespace {

using Lines = std::vector<std::string>;

// The two-character salt "VK" selects the traditional crypt format of 13 characters. The first two
// repeat the salt, so result + 2 leaves the 11 that the log and the accounts file hold. That
// format uses only the first eight characters of a password.
std::string hashOf(const char* password) {
    crypt_data data{};
    const char* result = crypt_r(password, "VK", &data);
    return result != nullptr ? std::string(result + 2) : std::string();
}

std::string joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Sends one command line and returns its reply lines.
Lines command(DaemonFixture::Connection& c, const std::string& line) {
    c.send(line + "\n");
    return c.readReply();
}

// Keeps just the last line of a reply, the one with OK or ERR. Without any line it returns a
// marker that no test expects, so the comparison fails instead of back() being called on an empty
// vector.
std::string finalReply(DaemonFixture::Connection& c, const std::string& line) {
    Lines lines = command(c, line);
    return lines.empty() ? "<no reply>" : lines.back();
}

// The names come in whatever order readdir() gives. A directory that cannot be opened yields an
// empty list, the same as an empty one.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// ---- Greeting -------------------------------------------------------------------------

struct GreetingCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    Lines hints;
};

// Compares the whole greeting, so an extra, missing or misplaced HINT fails too. With copySupport
// off and maxCopies 1 neither has a hint, while the last case still announces maxCopies 10 without
// copySupport. The blank at the end of the DVD hint belongs to the expected text.
TEST(GreetingTest, ExactGreetingForTheConfiguration) {
    const GreetingCase cases[] = {
        {"everything offered",
         {{"managedAccounts", "on"},
          {"overburnSupport", "on"},
          {"maxCopies", "3"},
          {"defaultSpeed", "6"}},
         {"HINT anonymousUse", "HINT audioCDSupport", "HINT cdrdao", "HINT copySupport",
          "HINT defaultSpeed 6", "HINT maxCopies 3", "HINT maxSpeed 8", "HINT mp3", "HINT ogg",
          "HINT overburnSupport", "HINT verify", "HINT DVD-R DVD-RW DVD+R DVD+RW ",
          "HINT managedAccounts", "HINT writeProtection"}},
        {"nothing offered",
         {{"anonymousUse", "off"},
          {"audioCDSupport", "off"},
          {"cdrdao", "off"},
          {"copySupport", "off"},
          {"maxCopies", "1"},
          {"MP3decoding", "off"},
          {"oggDecoding", "off"},
          {"verify", "off"},
          {"DVDSupport", "off"},
          {"writeProtection", "off"}},
         {"HINT defaultSpeed 4", "HINT maxSpeed 8"}},
        // The drive's speed items decide: no CD reading speed hides the copy
        // feature, the fastest CD-R speed is the maximum, and only the DVD
        // types with a speed are listed.
        {"drive speeds from the configuration",
         {{"device.TVXTESTDVD-RWDVD+RWCD-Writer-1.CD", "0"},
          {"device.TVXTESTDVD-RWDVD+RWCD-Writer-1.CD-R", "12"},
          {"device.TVXTESTDVD-RWDVD+RWCD-Writer-1.DVD-RW", "0"},
          {"device.TVXTESTDVD-RWDVD+RWCD-Writer-1.DVD+R", "0"}},
         {"HINT anonymousUse", "HINT audioCDSupport", "HINT cdrdao", "HINT defaultSpeed 4",
          "HINT maxCopies 10", "HINT maxSpeed 12", "HINT mp3", "HINT ogg", "HINT verify",
          "HINT DVD-R DVD+RW ", "HINT writeProtection"}},
    };
    for (const GreetingCase& c : cases) {
        SCOPED_TRACE(c.name);
        DaemonFixture daemon;
        for (const auto& [key, value] : c.settings) daemon.set(key, value);
        // The last piece has no line feed, and the expected greeting stops after the second: an
        // unterminated last line is not sent. The percent sign has to arrive unchanged, which it
        // would not if the text were used as a printf format.
        daemon.setGreeting("Welcome to the test server\n50% off today\nno line end");
        ASSERT_TRUE(daemon.start());

        Lines greeting;
        auto connection = daemon.connectTVXP(&greeting);
        Lines expected = {"INFO Tarvexd Plus 20031117b"};
        expected.insert(expected.end(), c.hints.begin(), c.hints.end());
        expected.push_back("INFO Welcome to the test server");
        expected.push_back("INFO 50% off today");
        expected.push_back("OK connected");
        EXPECT_EQ(joined(greeting), joined(expected));
    }
}

// A missing spool directory does not keep the daemon from starting. The second round shows that
// the refusal lasts beyond the first client.
TEST(GreetingTest, ConfigurationErrorRefusesEveryClient) {
    DaemonFixture daemon;
    daemon.set("spoolDir", daemon.path("no-such-spool"));
    ASSERT_TRUE(daemon.start());
    char host[4096] = "";
    // One byte less than the zeroed array is offered, so the name is terminated even if
    // gethostname() truncates it.
    gethostname(host, sizeof host - 1);
    for (int i = 0; i < 2; ++i) {
        auto c = daemon.connect();
        c->send("TVXP\r\n");
        Lines greeting = c->readReply();
        ASSERT_FALSE(greeting.empty());
        EXPECT_EQ(greeting.back(), "ERR server configuration error - see http://" +
                                       std::string(host) + ":" + std::to_string(daemon.port()) +
                                       "/ for details");
        EXPECT_TRUE(c->waitClosed());
    }
}

// The client sends nothing, not even the TVXP line, and still gets the normal greeting. The
// elapsed time is not measured: the greeting only has to arrive within the longer limit given to
// readReply().
TEST(GreetingTest, SilentPeerIsGreetedAfterTenSeconds) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connect();
    Lines greeting = c->readReply(40000);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.front(), "INFO Tarvexd Plus 20031117b");
    EXPECT_EQ(greeting.back(), "OK connected");
    EXPECT_EQ(finalReply(*c, "noop"), "OK ");
}

TEST(GreetingTest, ConnectionLimitRefusesAndRecovers) {
    DaemonFixture daemon;
    daemon.set("maxOpenConnections", "2");
    ASSERT_TRUE(daemon.start());
    auto first = daemon.connectTVXP();
    auto second = daemon.connectTVXP();

    auto third = daemon.connect();
    third->send("TVXP\r\n");
    Lines refused = third->readReply();
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.front(), "INFO Tarvexd Plus 20031117b");
    EXPECT_EQ(refused.back(), "ERR 2 users (the maximum) are already connected");
    EXPECT_TRUE(third->waitClosed());

    EXPECT_EQ(finalReply(*first, "quit"), "OK ");
    // The end of the first connection is awaited before the fourth is opened; otherwise the fourth
    // could arrive while the first still counts.
    EXPECT_TRUE(first->waitClosed());
    auto fourth = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*fourth, "noop"), "OK ");
    EXPECT_EQ(finalReply(*second, "noop"), "OK ");
}

// ---- Framing ----------------------------------------------------------------------------

TEST(FramingTest, LineEndsCaseAndHighBytes) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    // LF and CR LF both end a line, and the command word ignores case. Bytes from 0x80 up must not
    // be taken for control characters, although as signed chars they are negative and so less than
    // a blank.
    for (const char* line : {"noop\n", "noop\r\n", "NoOp\n", "noop \xe9\xff\x80\n"}) {
        c->send(line);
        EXPECT_EQ(c->readLine(), std::optional<std::string>("OK ")) << line;
    }
    EXPECT_EQ(finalReply(*c, ""), "ERR empty command");
    EXPECT_EQ(finalReply(*c, "   "), "ERR unknown command");
}

TEST(FramingTest, ControlCharactersEndTheConnection) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    // A tab inside the word, 0x01 after it, and 0x1f, the last code before the blank. The error
    // ends the connection, so each line needs a new one.
    for (const char* line : {"no\top\n", "noop\x01\n", "\x1f\n"}) {
        auto c = daemon.connectTVXP();
        c->send(line);
        EXPECT_EQ(c->readLine(), std::optional<std::string>("ERR command contains control-characters"))
            << line;
        EXPECT_TRUE(c->waitClosed());
    }
}

TEST(FramingTest, LongLineIsExecutedAsTwoCommands) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    std::string line = "noop" + std::string(1019, ' ');  // the first 1023 bytes
    line += "frobnicate";
    // The 1023 bytes of the first piece and the 10 of frobnicate make 1033, so 467 x follow to
    // reach 1500. The second piece is the remaining 477 bytes, which start with an unknown word.
    line += std::string(1500 - line.size(), 'x');
    ASSERT_EQ(line.size(), 1500u);
    c->send(line + "\n");
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
    EXPECT_EQ(c->readLine(), std::optional<std::string>("ERR unknown command"));
    EXPECT_EQ(finalReply(*c, "noop"), "OK ");

    // A line of exactly the longest length is one command with one reply:
    // its line end is not left behind as an empty line.
    const std::string longest = "noop" + std::string(1019, ' ');
    for (const char* end : {"\n", "\r\n"}) {
        // The noop sent in the same write must give the second OK. A line end left over from the
        // full piece would give "ERR empty command" in its place.
        c->send(longest + end + "noop\n");
        EXPECT_EQ(c->readLine(), std::optional<std::string>("OK ")) << end;
        EXPECT_EQ(c->readLine(), std::optional<std::string>("OK ")) << end;
    }
    // One byte less leaves room for the CR in the piece.
    c->send(longest.substr(1) + "\r\nnoop\n");
    // substr(1) drops the n: oop and 1019 blanks are 1022 bytes, and the CR fills the piece to
    // 1023. The unknown word makes this reply differ from that of the noop behind it, so an extra
    // reply for the LF would show.
    EXPECT_EQ(c->readLine(), std::optional<std::string>("ERR unknown command"));
    EXPECT_EQ(c->readLine(), std::optional<std::string>("OK "));
    EXPECT_EQ(finalReply(*c, "noop"), "OK ");
}

TEST(FramingTest, QuitAnswersAndCloses) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "quit now"), "OK ");
    EXPECT_TRUE(c->waitClosed());
    EXPECT_TRUE(daemon.waitForLog("connection terminated by client"));
}

// ---- Word decoding and the password hash ------------------------------------------------

struct DecodingCase {
    // Decides which bytes a decoded character above ASCII becomes: %E9 gives c3 a9 when on and the
    // single byte e9 when off.
    bool useUTF8;
    const char* protocol;  // "setProtocol" argument, or null for version 1
    const char* user;      // as the client sends it
    const char* decoded;   // as the server logs it
};

TEST(DecodingTest, LoginLineIsLoggedDecodedWithTheHashInPlaceOfThePassword) {
    const DecodingCase cases[] = {
        {false, nullptr, "my\\_name\\\\x", "my name\\x"},
        {false, "4", "my%20name%41%zy", "my nameA_y"},
        {true, "4", "caf%E9%uFFFF", "caf\xc3\xa9\xef\xbf\xbf"},
        {false, "4", "caf%E9%uFFFF", "caf\xe9_"},
    };
    for (const DecodingCase& c : cases) {
        SCOPED_TRACE(c.user);
        DaemonFixture daemon;
        daemon.set("useUTF8", c.useUTF8 ? "on" : "off");
        ASSERT_TRUE(daemon.start());
        auto connection = daemon.connectTVXP();
        if (c.protocol != nullptr) {
            EXPECT_EQ(finalReply(*connection, std::string("setProtocol ") + c.protocol), "OK ");
        }
        const std::string password = "Sesame%20Open";
        std::string reply = finalReply(*connection, std::string("login ") + c.user + " " + password);
        // No account is set up here. Version 1 completes the login all the same, whereas version 4
        // refuses the unknown user.
        EXPECT_EQ(reply, c.protocol ? "ERR Unknown user." : "OK LOGIN completed");

        // The password word is decoded before it is hashed.
        const std::string hash = hashOf(c.protocol ? "Sesame Open" : "Sesame%20Open");
        // Stops if hashOf() failed, since the expected log line would then hold no hash. The two
        // clear texts already differ within the first eight characters, "Sesame O" against
        // "Sesame%2".
        ASSERT_EQ(hash.size(), 11u);
        std::string logged = std::string("command: <login ") + c.decoded + " " + hash + ">";
        EXPECT_TRUE(daemon.waitForLog(logged)) << logged << "\n" << daemon.logText();
        EXPECT_EQ(daemon.logText().find("Sesame"), std::string::npos);
    }
}

// ---- Order of checks --------------------------------------------------------------------

TEST(OrderOfChecksTest, AnonymousUseIsRefusedUntilLogin) {
    DaemonFixture daemon;
    daemon.set("anonymousUse", "off");
    ASSERT_TRUE(daemon.start());
    // Written after the start, so the logins below succeed only if the daemon reads the file later
    // than that. A line holds name, hash and mail address.
    DaemonFixture::writeFile(daemon.path("conf/accounts"),
                             "# accounts\njoe:" + hashOf("secret") + ":joe@example.org\n");
    auto c = daemon.connectTVXP();
    // The steps share one connection and build on each other. Until a login succeeds, the refusal
    // comes before the check for an empty or unknown command, and even quit is refused and leaves
    // the connection open. The identity commands, setProtocol and login are let through.
    // setProtocol 4 has to precede the logins, because version 1 completes a login without an
    // account. Once joe is logged in, the empty line gets its usual error.
    const std::pair<const char*, const char*> steps[] = {
        {"noop", "ERR Anonymous use is not permitted."},
        {"", "ERR Anonymous use is not permitted."},
        {"frobnicate", "ERR Anonymous use is not permitted."},
        {"quit", "ERR Anonymous use is not permitted."},
        {"client Tarvexapp 1.0", "OK "},
        {"vm Java", "OK "},
        {"system Linux 6.1", "OK "},
        {"user joe host", "OK "},
        {"setProtocol 4", "OK "},
        {"login joe wrong", "ERR Invalid password."},
        {"login nobody secret", "ERR Unknown user."},
        {"login joe", "ERR error in command"},
        {"noop", "ERR Anonymous use is not permitted."},
        {"login joe secret", "OK LOGIN completed"},
        {"noop", "OK "},
        {"", "ERR empty command"},
    };
    for (const auto& [line, reply] : steps) EXPECT_EQ(finalReply(*c, line), reply) << line;
    // Nothing of the refused lines was saved as an unknown command.
    EXPECT_TRUE(filesIn(daemon.path("log/lineStr")).empty());
}

TEST(OrderOfChecksTest, UnknownCommandIsSavedWithACleanTail) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    // The rebuilt login line is shorter than the line typed: what followed it
    // in the buffer must not reach the saved file.
    const std::string password = "an-unusually-long-clear-password-0123456789";
    // The typed line has 10 + 43 = 53 bytes, the rebuilt one with its 11-character hash only 21,
    // so the last 32 typed bytes lie beyond its end.
    EXPECT_EQ(finalReply(*c, "login joe " + password), "OK LOGIN completed");
    EXPECT_EQ(finalReply(*c, "frobnicate now"), "ERR unknown command");
    // A shorter line read over a longer one leaves nothing of it behind.
    EXPECT_EQ(finalReply(*c, "xy"), "ERR unknown command");

    std::vector<std::string> saved = filesIn(daemon.path("log/lineStr"));
    ASSERT_EQ(saved.size(), 2u);
    // readdir() gives no order. The names share their pid part, so sorting puts .000, the first
    // command saved, before .001.
    std::sort(saved.begin(), saved.end());
    EXPECT_TRUE(std::regex_match(saved[0], std::regex("pid[0-9]{4,}\\.000"))) << saved[0];
    EXPECT_TRUE(std::regex_match(saved[1], std::regex("pid[0-9]{4,}\\.001"))) << saved[1];

    const std::pair<std::string, const char*> expected[] = {{saved[0], "frobnicate now"},
                                                            {saved[1], "xy"}};
    for (const auto& [name, line] : expected) {
        std::string content = DaemonFixture::readFile(daemon.path("log/lineStr/" + name));
        // Each saved file has 1024 bytes, room for the longest piece of 1023 and a terminating
        // zero, however short the command.
        ASSERT_EQ(content.size(), 1024u) << name;
        EXPECT_EQ(std::string(content.c_str()), line);
        // From the end of the text on every byte must be zero; for xy these are bytes 2 to 1023.
        EXPECT_EQ(content.find_first_not_of('\0', strlen(line)), std::string::npos) << name;
    }
    EXPECT_EQ(daemon.logText().find("unusually"), std::string::npos);
}

// ---- Identity, accounts and options -----------------------------------------------------

TEST(IdentityTest, UserIDFromClientWordsCannotLeaveItsDirectory) {
    // The ID joins the system, user and host words with hyphens. Each ".." and each "/" turns into
    // one underscore: "../.." becomes "___", "a/b" becomes "a_b" and "../host" becomes "__host".
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "system ../.. 1.0"), "OK ");
    EXPECT_EQ(finalReply(*c, "user a/b ../host"), "OK ");
    EXPECT_EQ(finalReply(*c, "user later other"), "OK ");  // only the first one counts
    EXPECT_EQ(finalReply(*c, "quit"), "OK ");
    // The connects file is read right after this without polling, so the daemon must have written
    // the line before the client sees the close.
    EXPECT_TRUE(c->waitClosed());

    std::string connects = DaemonFixture::readFile(daemon.path("log/connects"));
    // The whole file must be this one line. The ID column has 20 characters and a blank after it,
    // so the 14 characters here are followed by 7 blanks.
    EXPECT_TRUE(std::regex_match(
        connects, std::regex("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} ___-a_b-__host       "
                             "00:00:[0-9]{2}          0\n")))
        << connects;
}

TEST(IdentityTest, ConnectsLogLineOfAnAnonymousConnection) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.start());
    {
        auto c = daemon.connectTVXP();
        EXPECT_EQ(finalReply(*c, "system Linux"), "OK ");
        EXPECT_EQ(finalReply(*c, "user noID box"), "OK ");
        EXPECT_EQ(finalReply(*c, "quit"), "OK ");
        EXPECT_TRUE(c->waitClosed());
    }
    {
        auto c = daemon.connectTVXP();
        c->shutdownSend();  // end of stream ends the connection without a reply
        EXPECT_TRUE(c->waitClosed());
    }
    std::string connects = DaemonFixture::readFile(daemon.path("log/connects"));
    EXPECT_TRUE(std::regex_match(
        connects,
        std::regex("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} Linux-box            00:00:[0-9]{2}"
                   "          0\n"
                   "[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} unknown              00:00:[0-9]{2}"
                   "          0\n")))
        << connects;
}

TEST(AccountTest, NewAccountMailsTheInventedPassword) {
    DaemonFixture daemon;
    // The argument 0 lets the mail succeed; NewAccountRefusals passes 1 to make it fail.
    daemon.installMailStandIn(0);
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "newAccount joe joe@example.org"), "OK added");

    // The arguments are recorded one per line. The "--" ends the options, so the address after it
    // is not read as one.
    EXPECT_EQ(DaemonFixture::readFile(daemon.mailArgsPath()),
              "-s\nTarvex Account\n--\njoe@example.org\n");
    std::string input = DaemonFixture::readFile(daemon.mailInputPath());
    std::smatch match;
    // An ASSERT, because match[1] is used below. The match points into input, which has to stay
    // alive and unchanged until the last use.
    ASSERT_TRUE(std::regex_match(input, match, std::regex("User: joe, Password: ([A-Z]{8})\n")))
        << input;
    const std::string accounts = DaemonFixture::readFile(daemon.path("conf/accounts"));
    EXPECT_EQ(accounts, "joe:" + hashOf(match[1].str().c_str()) + ":joe@example.org\n");

    // The mailed password logs in.
    EXPECT_EQ(finalReply(*c, "setProtocol 3"), "OK ");
    EXPECT_EQ(finalReply(*c, "login joe " + match[1].str()), "OK LOGIN completed");
    EXPECT_EQ(finalReply(*c, "changePassword n3w"), "OK ");
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("conf/accounts")),
              "joe:" + hashOf("n3w") + ":joe@example.org\n");
    EXPECT_EQ(daemon.logText().find(match[1].str()), std::string::npos);
    EXPECT_EQ(daemon.logText().find("n3w"), std::string::npos);
}

TEST(AccountTest, NewAccountRefusals) {
    DaemonFixture daemon;
    daemon.installMailStandIn(1);
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    // config and joe.log are reserved names, while jo-e and ../x are invalid ones. An address
    // refused beforehand and a mail program that fails give the same error text, so the replies
    // alone do not tell them apart.
    const std::pair<const char*, const char*> steps[] = {
        {"newAccount joe", "ERR error in command"},
        {"newAccount config a@b", "ERR reserved user name"},
        {"newAccount joe.log a@b", "ERR reserved user name"},
        {"newAccount jo-e a@b", "ERR invalid user name"},
        {"newAccount ../x a@b", "ERR invalid user name"},
        {"newAccount joe -oQ/tmp/x", "ERR Sending an eMail to -oQ/tmp/x failed."},
        {"newAccount joe a@b", "ERR Sending an eMail to a@b failed."},
        {"changePassword x", "ERR Not logged in."},
    };
    for (const auto& [line, reply] : steps) EXPECT_EQ(finalReply(*c, line), reply) << line;
    // The failed mail took its account with it; the hostile address never
    // reached the mail program.
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("conf/accounts")), "");
    // One recorded call, the one for a@b: the address starting with a hyphen was refused without a
    // call.
    EXPECT_EQ(DaemonFixture::readFile(daemon.mailArgsPath()), "-s\nTarvex Account\n--\na@b\n");
}

TEST(AccountTest, ManagedAccountsAreNotCreatedByClients) {
    DaemonFixture daemon;
    daemon.set("managedAccounts", "on");
    daemon.installMailStandIn(0);
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "newAccount joe joe@example.org"), "ERR Ask the admin for an account!");
    EXPECT_EQ(access(daemon.mailArgsPath().c_str(), F_OK), -1);
}

TEST(OptionsTest, OptionCommandsAnswerAndRefuse) {
    DaemonFixture daemon;
    // These two settings decide replies below: setVerify is not supported, and setCopies takes 10
    // but refuses 0 and 11.
    daemon.set("verify", "off");
    daemon.set("maxCopies", "10");
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    // Extra words after setjoliet are ignored, and so is its lower-case j. The volume ID uses the
    // version 1 escape for a blank, which fits because this connection never changes its version:
    // both setProtocol lines are refused.
    const std::pair<const char*, const char*> steps[] = {
        {"resetOptions", "OK "},
        {"setBlankTOC", "OK "},
        {"setjoliet ignored words", "OK "},
        {"setRockRidge", "OK "},
        {"setShowCdrecord", "OK "},
        {"setWaitForEmptyCD", "OK "},
        {"setCopies 0", "ERR missing or invalid argument"},
        {"setCopies 11", "ERR missing or invalid argument"},
        {"setCopies x", "ERR missing or invalid argument"},
        {"setCopies 10", "OK "},
        {"setSpeed 99", "OK "},
        {"setSpeed", "ERR missing or invalid argument"},
        {"setVerify", "ERR not supported"},
        {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
        {"setMedium CD-RW", "OK "},
        {"setMedium DVD+R", "OK "},
        {"setMedium BD-R", "ERR No BD-R writer available!"},
        {"setVolumeID", "ERR setVolumeID <ID>"},
        {"setVolumeID My\\_Disc", "OK "},
        {"setAcceptKey", "ERR setAcceptKey <key>"},
        {"setAcceptKey k", "OK "},
        {"setWriteProtection", "ERR setWriteProtection <key>"},
        {"setBootImage", "ERR setBootImage <filename>"},
        {"setBootImage a/../b", "ERR file name contains /../"},
        {"setBootImage /boot/img", "OK "},
        {"setProtocol", "ERR invalid"},
        {"setProtocol four", "ERR invalid"},
    };
    for (const auto& [line, reply] : steps) EXPECT_EQ(finalReply(*c, line), reply) << line;
}

TEST(OptionsTest, DVDMediaNeedDVDSupport) {
    DaemonFixture daemon;
    daemon.set("DVDSupport", "off");
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    EXPECT_EQ(finalReply(*c, "setMedium DVD+R"), "ERR DVD+R support disabled!");
    EXPECT_EQ(finalReply(*c, "setMedium CD-R"), "OK ");
}

}  // namespace
