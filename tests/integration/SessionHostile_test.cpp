// Hostile paths through a real daemon: encoded "..", absolute paths and
// control characters in upload paths, symbolic links in the export
// directory and in the project directory that point elsewhere, and track
// types that are neither audio nor image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "integration/SessionClient.h"

namespace {

using namespace sessionclient;

// The daemon is not started in a SetUp(): the tests first lay out links, directories or FIFOs
// where they need them, then call start() themselves.
class SessionHostileTest : public ::testing::Test {
public:
    using Connection = DaemonFixture::Connection;

    // Announces exactly data.size() bytes and sends the data right after the line, so even a
    // refused upload has its data in the stream.
    static std::string put(Connection& c, const std::string& path, const std::string& data) {
        return last(cmd(c, "putFile " + path + " " + std::to_string(data.size()) + " 644 1000", data));
    }

    // Returns a bool for the caller to ASSERT on, since ASSERT macros cannot be used in a function
    // with a result.
    bool start() {
        daemon.installMailStandIn(0);
        if (!daemon.start()) return false;
        conn = daemon.connectTVXP();
        return conn != nullptr;
    }
    // Creates the account, takes the password from the mail and logs in on the same connection. A
    // failed ASSERT only leaves this method, not the test that called it.
    void login(const std::string& user) {
        std::string password = newAccount(daemon, *conn, user);
        ASSERT_NE(password, "") << "no account for " << user;
        // Qualified because the member of the same name hides the one from the namespace.
        ASSERT_EQ(sessionclient::login(*conn, user, password), "OK LOGIN completed");
    }
    std::string spool(const std::string& rel) { return daemon.path("spool/" + rel); }

    // Declared before conn, so the connection is destroyed first and the daemon after it.
    DaemonFixture daemon{DaemonFixture::Tools::standIns};
    std::unique_ptr<Connection> conn;
};

}  // namespace

TEST_F(SessionHostileTest, EncodedDotDotIsRefusedAndOtherNamesStayInTheDataTrack) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "setProtocol 4")), "OK ");
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // Dots and slashes are escaped in turn, in both cases of the hex digits, so the check has to
    // look at the decoded path: "a%2F..%2Fb" is "a/../b".
    for (const char* path : {"%2E%2E/x", "%2e%2e", "a%2F..%2Fb", "a%2F%2E%2E", "..%2Fx"}) {
        // The data is itself a command line. If a refused upload left it in the stream, it would
        // be run and its "OK " would be read as the reply to the next command.
        EXPECT_EQ(put(c, path, "noop\n"), "ERR file name contains /../") << path;
    }
    EXPECT_EQ(last(cmd(c, "mkdir %2E%2E/d 755 0")), "ERR file name contains /../");
    EXPECT_EQ(last(cmd(c, "remove a/%2E%2E/%2E%2E")), "ERR file name contains /../");
    EXPECT_EQ(last(cmd(c, "linkFile x a/%2E%2E/%2E%2E/y")), "ERR file name contains /../");
    EXPECT_EQ(last(cmd(c, "stat %2E%2E")), "ERR file name contains /../");

    std::string track = spool(":unknown-0001/track001/");
    // A leading slash does not mean the root of the machine: "/abs/file" ends up as "abs/file"
    // below the track.
    EXPECT_EQ(put(c, "/abs/file", "abs"), "OK file stored");
    EXPECT_EQ(DaemonFixture::readFile(track + "abs/file"), "abs");
    EXPECT_EQ(put(c, "x%0Ay", "lf"), "OK file stored");
    EXPECT_EQ(DaemonFixture::readFile(track + "x\ny"), "lf");
    // An escape takes exactly two hex digits, so "%01d" is the byte 1 and the letter d, and "%25"
    // is a percent sign.
    EXPECT_EQ(put(c, "c%01d%25", "ctl"), "OK file stored");
    EXPECT_EQ(DaemonFixture::readFile(track + "c\001d%"), "ctl");
    // The data track itself is never replaced by a file.
    for (const char* path : {"/", ".", "%2F", "./"}) {
        // All four spellings decode to the track directory itself.
        EXPECT_EQ(put(c, path, "noop\n"), "ERR cannot open file") << path;
    }
    EXPECT_EQ(DaemonFixture::readFile(track + "abs/file"), "abs");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");
    // The refused "../x" paths left nothing in the spool or in the directory above it.
    EXPECT_FALSE(exists(spool("x")));
    EXPECT_FALSE(exists(daemon.path("x")));
}

TEST_F(SessionHostileTest, ExportLinksThatLeaveTheExportDirectoryAreNotFollowed) {
    std::string outside = daemon.path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    DaemonFixture::writeFile(outside + "/secret.txt", "secret");
    std::string exportDir = daemon.path("export");
    ASSERT_EQ(mkdir((exportDir + "/lib").c_str(), 0755), 0);
    DaemonFixture::writeFile(exportDir + "/lib/x.txt", "exported");
    // Three links lead out of the export directory: to a directory, to a file, and to the daemon's
    // own spool. The fourth is relative and stays inside, so it must go on working.
    ASSERT_EQ(symlink(outside.c_str(), (exportDir + "/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (exportDir + "/secret.txt").c_str()), 0);
    ASSERT_EQ(symlink(daemon.path("spool").c_str(), (exportDir + "/spool").c_str()), 0);
    ASSERT_EQ(symlink("lib", (exportDir + "/inside").c_str()), 0);
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");

    // The size of a directory depends on the file system, so it is asked for and not written into
    // the expected lines.
    struct stat lib;
    ASSERT_EQ(stat((exportDir + "/lib").c_str(), &lib), 0);
    std::string libSize = std::to_string(lib.st_size);
    Lines listed = cmd(c, "list /");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "OK list done");
    // Compared as a set because the order of the entries is not fixed; the last line, the final
    // reply, is left out. Links that lead outside still appear by name, but as "f 0", even for a
    // directory, so neither type nor size of the target is told. "inside" shows the values of
    // "lib".
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end() - 1),
              (std::set<std::string>{"HINT f 0 out", "HINT f 0 secret.txt", "HINT f 0 spool",
                                     "HINT d " + libSize + " lib", "HINT d " + libSize + " inside"}));
    EXPECT_EQ(last(cmd(c, "list out")), "ERR not a directory");
    EXPECT_EQ(last(cmd(c, "list spool")), "ERR not a directory");
    // The same answer for both ways to the file, through a linked directory and through a link to
    // the file itself.
    EXPECT_EQ(last(cmd(c, "stat out/secret.txt")), "ERR does not exist");
    EXPECT_EQ(last(cmd(c, "stat secret.txt")), "ERR does not exist");
    EXPECT_EQ(last(cmd(c, "linkFile out/secret.txt a")),
              "ERR File out/secret.txt does not exist on the server");
    EXPECT_EQ(last(cmd(c, "linkFile secret.txt b")), "ERR File secret.txt does not exist on the server");
    EXPECT_EQ(last(cmd(c, "linkTrack secret.txt iso")),
              "ERR Track secret.txt does not exist on the server");
    // A link that stays inside is followed as before.
    EXPECT_EQ(cmd(c, "list inside"), (Lines{"HINT f 8 x.txt", "OK list done"}));
    // 8 is the length of "exported", the size of the file behind the link.
    EXPECT_EQ(cmd(c, "stat inside/x.txt"), (Lines{"HINT f 8", "OK "}));
    EXPECT_EQ(last(cmd(c, "linkFile inside/x.txt copy.txt")), "OK file linked");
    EXPECT_EQ(DaemonFixture::readFile(spool(":unknown-0001/track001/copy.txt")), "exported");
    // The refused commands must not leave an entry or a new track behind either.
    EXPECT_FALSE(exists(spool(":unknown-0001/track001/a")));
    EXPECT_FALSE(exists(spool(":unknown-0001/track001/b")));
    EXPECT_FALSE(exists(spool(":unknown-0001/track002.iso")));
}

TEST_F(SessionHostileTest, ProjectLinksAreNotFollowed) {
    std::string outside = daemon.path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    DaemonFixture::writeFile(outside + "/other", "someone else's\n");
    ASSERT_TRUE(start());
    login("frank");
    Connection& c = *conn;
    // The commands after "saveProject" go into the project. Loading it at the end gives back "add
    // a" alone, without the "noop".
    ASSERT_EQ(last(cmd(c, "saveProject real")), "OK ");
    ASSERT_EQ(last(cmd(c, "add a")), "OK ");
    ASSERT_EQ(last(cmd(c, "noop")), "OK ");
    std::string home = daemon.path("home/frank");
    // Three kinds of link: a directory in the middle of a path, an existing file, and a target
    // that does not exist yet. The last one matters for saving, as opening it for creation in the
    // usual way would make the file outside.
    ASSERT_EQ(symlink(outside.c_str(), (home + "/dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/other").c_str(), (home + "/file").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/new").c_str(), (home + "/dangling").c_str()), 0);

    EXPECT_EQ(last(cmd(c, "loadProject dir/other")), "ERR Cannot open " + home + "/dir/other");
    EXPECT_EQ(last(cmd(c, "loadProject file")), "ERR Cannot open " + home + "/file");
    EXPECT_EQ(last(cmd(c, "saveProject file")), "ERR Cannot open " + home + "/file");
    EXPECT_EQ(last(cmd(c, "saveProject dangling")), "ERR Cannot open " + home + "/dangling");
    EXPECT_EQ(last(cmd(c, "saveProject dir/x")), "ERR Cannot open " + home + "/dir/x");
    // Refusing must come before anything is truncated or created, so the contents outside are
    // checked and not just the replies.
    EXPECT_EQ(DaemonFixture::readFile(outside + "/other"), "someone else's\n");
    EXPECT_FALSE(exists(outside + "/new"));
    EXPECT_FALSE(exists(outside + "/x"));
    // Real directories below the project directory still work.
    EXPECT_EQ(last(cmd(c, "saveProject sub/p")), "OK ");
    EXPECT_EQ(last(cmd(c, "type x")), "OK ");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");
    // A path with a directory is fine as long as that directory is real; this project holds only
    // its own command.
    EXPECT_EQ(cmd(c, "loadProject sub/p"), (Lines{"HINT type x", "OK "}));
    EXPECT_EQ(cmd(c, "loadProject real"), (Lines{"HINT add a", "OK "}));
}

TEST_F(SessionHostileTest, TrackOfAnotherTypeStoresTheDataAsAPlainFile) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // With a capital letter this is an unknown type and not the keyword, so it starts a new track.
    // The lower case "continue" then appends to that track, which gives "raw1raw2".
    EXPECT_EQ(last(cmd(c, "putTrack Continue 4", "raw1")), "OK file stored");
    EXPECT_EQ(last(cmd(c, "putTrack continue 4", "raw2")), "OK file stored");
    EXPECT_EQ(DaemonFixture::readFile(spool(":unknown-0001/track001")), "raw1raw2");
    EXPECT_EQ(put(c, "f", "x"), "OK file stored");
    EXPECT_EQ(DaemonFixture::readFile(spool(":unknown-0001/track002/f")), "x");
    // The latest track is now a directory with files, to which raw data cannot be appended. The
    // four bytes are still read: left in the stream, they would join the next line to "noopnoop".
    EXPECT_EQ(last(cmd(c, "putTrack continue 4", "noop")), "ERR cannot store track");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");
}

TEST_F(SessionHostileTest, LinkedEntriesAreNeitherWrittenThroughNorReplaced) {
    std::string exportDir = daemon.path("export");
    ASSERT_EQ(mkdir((exportDir + "/lib").c_str(), 0755), 0);
    DaemonFixture::writeFile(exportDir + "/lib/x", "original");
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    ASSERT_EQ(last(cmd(c, "linkFile lib lib")), "OK file linked");
    ASSERT_EQ(last(cmd(c, "linkFile lib/x x")), "OK file linked");
    // Different spellings of a path through the linked directory, then the two links themselves.
    // Writing to the former would change the exported file, and storing over the latter would
    // replace the link.
    for (const char* path : {"lib/x", "lib//x", "./lib/x", "/lib/x", "lib", "x"}) {
        EXPECT_EQ(put(c, path, "overwrite"), "ERR file name contains link") << path;
    }
    EXPECT_EQ(last(cmd(c, "putFileStart lib/y")), "ERR file name contains link");
    // The refused "putFileStart" left no file open, so this is refused too. Its four bytes are
    // consumed, as the next command is answered in step.
    EXPECT_EQ(last(cmd(c, "putFileContinue 4", "noop")), "ERR no open file");
    EXPECT_EQ(last(cmd(c, "mkdir lib/sub 755 0")), "ERR file name contains link");
    EXPECT_EQ(last(cmd(c, "remove lib/x")), "ERR file name contains link");
    EXPECT_EQ(last(cmd(c, "remove x")), "ERR file name contains link");
    // The source is valid here; it is the new name, below a link, that is refused.
    EXPECT_EQ(last(cmd(c, "linkFile lib/x lib/z")), "ERR file name contains link");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");
    // The exported file is read directly, since a reply alone would not prove that it was left
    // untouched.
    EXPECT_EQ(DaemonFixture::readFile(exportDir + "/lib/x"), "original");
    EXPECT_FALSE(exists(exportDir + "/lib/y"));
    EXPECT_FALSE(exists(exportDir + "/lib/sub"));
    EXPECT_FALSE(exists(exportDir + "/lib/z"));
    // Other names of the data track are used as usual.
    EXPECT_EQ(put(c, "libx", "fine"), "OK file stored");
    // "libx" only begins like the link "lib", so names have to be compared by whole path
    // components.
    EXPECT_EQ(DaemonFixture::readFile(spool(":unknown-0001/track001/libx")), "fine");
}

// A FIFO never blocks the connection: it is not read as audio.
TEST_F(SessionHostileTest, FifoInTheExportDirectoryIsNotOpened) {
    std::string exportDir = daemon.path("export");
    // Opening a FIFO for reading normally waits until someone opens it for writing, which never
    // happens here. The endings make both look like audio files whose length would be read.
    ASSERT_EQ(mkfifo((exportDir + "/pipe.mp3").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((exportDir + "/pipe.wav").c_str(), 0644), 0);
    ASSERT_TRUE(start());
    Connection& c = *conn;
    Lines listed = cmd(c, "list /");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "OK list done");
    // The type comes from the ending alone, and size and length are 0 because nothing was read.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end() - 1),
              (std::set<std::string>{"HINT f 0 pipe.mp3 MP3 0", "HINT f 0 pipe.wav WAV 0"}));
    EXPECT_EQ(cmd(c, "stat pipe.wav"), (Lines{"HINT f 0 WAV 0", "OK "}));
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // An error at once, not a wait; the "noop" at the end shows that the connection still answers.
    EXPECT_EQ(last(cmd(c, "linkTrack pipe.mp3 mp3")),
              "ERR Cannot open track " + exportDir + "/pipe.mp3 on the server");
    EXPECT_EQ(last(cmd(c, "linkTrack pipe.wav wav")),
              "ERR Cannot open track " + exportDir + "/pipe.wav on the server");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");
}
