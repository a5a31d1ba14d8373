// Sessions and uploads through a real daemon on a loopback port: byte-exact
// data, the protocol stream in step after every refused upload, the quota,
// reopened sessions, links, audio tracks and the local-client shortcut.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "integration/SessionClient.h"

namespace {

using namespace sessionclient;

// The first 256 bytes count from 0 to 255, so data of 256 bytes or more holds every byte value,
// NUL and line feed included. The rest comes from a generator with a fixed seed, so the same n and
// seed give the same data in each run.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i < 256 ? i : gen() & 0xFF);
    return s;
}

// Settings have to be made on daemon before start() launches it. conn is declared after daemon and
// therefore destroyed before it, so the connection is closed while the daemon object still exists.
class UploadTest : public ::testing::Test {
public:
    using Connection = DaemonFixture::Connection;

    // The length in the command is taken from data itself, so the two cannot disagree: put(c, "f",
    // "x") sends "putFile f 1 644 1000000000" followed by one byte. Tests that need a wrong or
    // unreadable length build the line by hand. Only the last reply line is returned; hints before
    // it are dropped.
    static std::string put(Connection& c, const std::string& path, const std::string& data,
                           const std::string& mode = "644", const std::string& mtime = "1000000000") {
        return last(cmd(c, "putFile " + path + " " + std::to_string(data.size()) + " " + mode + " " +
                               mtime, data));
    }
    // The stream is in step when a noop gets its own reply.
    static void expectInStep(Connection& c) { EXPECT_EQ(last(cmd(c, "noop")), "OK "); }

    // False means either that the daemon did not come up or that the connection failed. Tests wrap
    // the call in ASSERT_TRUE, which ends them before they dereference an empty conn.
    bool start() {
        if (!daemon.start()) return false;
        conn = daemon.connectTVXP();
        return conn != nullptr;
    }

    // Creates an account through "newAccount" (the password comes by mail)
    // and logs in on c.
    std::string account(Connection& c, const std::string& user) {
        std::string password = newAccount(daemon, c, user);
        EXPECT_NE(password, "") << "no account for " << user;
        EXPECT_EQ(sessionclient::login(c, user, password), "OK LOGIN completed");
        return password;
    }

    std::string spool(const std::string& rel) { return daemon.path("spool/" + rel); }

    DaemonFixture daemon{DaemonFixture::Tools::standIns};
    std::unique_ptr<Connection> conn;
};

}  // namespace

TEST_F(UploadTest, FilesArriveByteExactWithModesAndTimes) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // The sizes cover no data at all, a single byte, each byte value once (256), and lengths just
    // past a round number, such as 65537 and 12582923, which leave a partial block at the end of a
    // blockwise transfer.
    const size_t sizes[] = {0, 1, 256, 16384, 65537, 1048576 + 3, 12 * 1048576 + 11};
    int n = 0;
    for (size_t size : sizes) {
        std::string data = randomBytes(size, static_cast<unsigned>(size) + 7);
        // Seven files go into three directories: f0, f3 and f6 into dir0, f1 and f4 into dir1, f2
        // and f5 into dir2. No mkdir is sent, so the first upload has to create its directory and
        // a later one has to cope with finding it there.
        std::string path = "dir" + std::to_string(n % 3) + "/f" + std::to_string(n) + ".bin";
        ++n;
        ASSERT_EQ(put(c, path, data, "640", "1234567890"), "OK file stored") << size;
        std::string stored = spool(":unknown-0001/track001/" + path);
        // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints only the size, not
        // megabytes of binary data as EXPECT_EQ would.
        EXPECT_TRUE(DaemonFixture::readFile(stored) == data) << size;
        struct stat st;
        ASSERT_EQ(stat(stored.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtime, 1234567890);
    }
    EXPECT_EQ(last(cmd(c, "mkdir empty/sub 755 1000")), "OK directory created");
    EXPECT_TRUE(exists(spool(":unknown-0001/track001/empty/sub")));
    // Piecewise upload.
    std::string big = randomBytes(300000, 3);
    // The start command carries neither size nor mode. Each piece announces its own length, 100000
    // and then 200000 bytes of the 300000, and mode and time follow with putFileEnd.
    EXPECT_EQ(last(cmd(c, "putFileStart pieces/p.bin")), "OK file created");
    EXPECT_EQ(last(cmd(c, "putFileContinue 100000", big.substr(0, 100000))), "OK file continued");
    EXPECT_EQ(last(cmd(c, "putFileContinue 200000", big.substr(100000))), "OK file continued");
    EXPECT_EQ(last(cmd(c, "putFileEnd 600 1111")), "OK file closed");
    EXPECT_TRUE(DaemonFixture::readFile(spool(":unknown-0001/track001/pieces/p.bin")) == big);
    // dir0 still holds f0, f3 and f6 here, so this removes a directory with its contents, not just
    // a single file.
    EXPECT_EQ(last(cmd(c, "remove dir0")), "OK file removed");
    EXPECT_FALSE(exists(spool(":unknown-0001/track001/dir0")));
    expectInStep(c);
}

TEST_F(UploadTest, SeveralConnectionsUploadAtOnce) {
    // Five slots are more than the four clients need, so no client has to queue for a session and
    // the uploads can really overlap.
    daemon.set("maxOpenSessions", "5");
    ASSERT_TRUE(start());
    const int clients = 4;
    std::vector<std::unique_ptr<DaemonFixture::Connection>> conns;
    for (int i = 0; i < clients; ++i) conns.push_back(daemon.connectTVXP());
    std::vector<std::string> data(clients), sessionIds(clients), replies(clients);
    // Each client gets its own seed and a length that differs by one byte. As all four use the
    // same path, a file that ended up with another client's bytes mixed in would equal none of the
    // four strings.
    for (int i = 0; i < clients; ++i) data[i] = randomBytes(6 * 1048576 + i, 100 + i);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. Each
        // thread writes only its own element of replies, and the vector keeps its size, so no lock
        // is needed.
        threads.emplace_back([&, i] {
            auto& c = *conns[i];
            cmd(c, "newSession");
            replies[i] = put(c, "same/name.bin", data[i]);
        });
    }
    for (auto& t : threads) t.join();
    int found = 0;
    // Five numbers are tried for four clients, because start() has already opened a connection
    // that never asks for a session. Which client got which number depends on timing, so a gap is
    // skipped and each file is compared with the data of all clients. The count afterwards makes
    // sure that exactly four were found.
    for (int no = 1; no <= clients + 1; ++no) {
        char id[32];
        snprintf(id, sizeof id, ":unknown-%04d", no);
        std::string path = spool(std::string(id) + "/track001/same/name.bin");
        if (!exists(path)) continue;
        std::string stored = DaemonFixture::readFile(path);
        bool match = false;
        for (int i = 0; i < clients; ++i) match = match || stored == data[i];
        EXPECT_TRUE(match) << id;
        ++found;
    }
    EXPECT_EQ(found, clients);
    for (int i = 0; i < clients; ++i) EXPECT_EQ(replies[i], "OK file stored");
}

TEST_F(UploadTest, RefusedUploadsKeepTheStreamInStep) {
    // With a limit of 1 MB, the upload of 1048576 + 1 bytes below is too big by a single byte.
    daemon.set("maxMBytesPerSession", "1");
    ASSERT_TRUE(start());
    Connection& c = *conn;
    // No session yet: the data is still taken off the stream.
    EXPECT_EQ(put(c, "early", "noop\nnoop\n"), "ERR no open session");
    expectInStep(c);
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    EXPECT_EQ(put(c, "../escape", "noop\n"), "ERR file name contains /../");
    EXPECT_EQ(put(c, "a/../../escape", "x"), "ERR file name contains /../");
    expectInStep(c);
    // The mode "9z" is unreadable but the length is not, so the five bytes that follow still have
    // to be taken off the stream.
    EXPECT_EQ(put(c, "bad-mode", "noop\n", "9z"), "ERR error in command");
    expectInStep(c);
    // Here the length itself cannot be read, so no data is sent with the line and the next command
    // follows directly.
    EXPECT_EQ(last(cmd(c, "putFile x notanumber 644 0")), "ERR error in command");
    EXPECT_EQ(put(c, "big", std::string(1048576 + 1, 'b')), "ERR session to big");
    expectInStep(c);
    EXPECT_FALSE(exists(spool(":unknown-0001/track001/big")));
    EXPECT_EQ(last(cmd(c, "putFileContinue 5", "noop\n")), "ERR no open file");
    expectInStep(c);
    // No track has been started, so there is nothing to continue, yet the four announced bytes
    // must still be consumed.
    EXPECT_EQ(last(cmd(c, "putTrack continue 4", "abcd")), "ERR cannot store track");
    expectInStep(c);
    // A decoder that dies on garbage input.
    std::string junk = randomBytes(300000, 9);
    std::string reply = last(cmd(c, "putTrack mp3 " + std::to_string(junk.size()), junk));
    // What a decoder makes of garbage is left open: storing it and refusing it both pass. The test
    // asks only for a definite reply and, after it, a stream that is in step.
    EXPECT_TRUE(reply.rfind("OK", 0) == 0 || reply.rfind("ERR", 0) == 0) << reply;
    expectInStep(c);
    // The session has to survive all the refusals above and still accept an ordinary file.
    EXPECT_EQ(put(c, "after", "fine"), "OK file stored");
    EXPECT_FALSE(exists(daemon.path("spool/escape")));
    EXPECT_FALSE(exists(daemon.path("escape")));
}

TEST_F(UploadTest, AudioSupportSwitchedOffRefusesTracksInStep) {
    daemon.set("MP3decoding", "off");
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // The client sends the five bytes right behind the command, before it can know of the refusal,
    // so they are on their way in any case and must not be taken for a "noop" command.
    EXPECT_EQ(last(cmd(c, "putTrack MP3 5", "noop\n")), "ERR no MP3 decoding");
    expectInStep(c);
}

TEST_F(UploadTest, ReopenedSessionKeepsItsCounters) {
    daemon.installMailStandIn(0);
    ASSERT_TRUE(start());
    std::string password = account(*conn, "carol");
    ASSERT_EQ(last(cmd(*conn, "newSession disc")), "OK ");
    ASSERT_EQ(put(*conn, "a.txt", "a"), "OK file stored");
    ASSERT_EQ(put(*conn, "b.txt", std::string(5000, 'b')), "OK file stored");
    EXPECT_EQ(last(cmd(*conn, "closeSession")), "OK ");
    EXPECT_EQ(last(cmd(*conn, "quit")), "OK ");
    // Dropping the first connection means that the counters read below cannot come from its state;
    // the second one has to find them by session name.
    conn.reset();

    auto c = daemon.connectTVXP();
    EXPECT_EQ(sessionclient::login(*c, "carol", password), "OK LOGIN completed");
    Lines info = cmd(*c, "getSessionInfo disc");
    // Both files went into the same data track, hence two files but one track.
    EXPECT_EQ(info, (Lines{"HINT files 2", "HINT tracks 1", "OK "}));
    Lines listed = cmd(*c, "listSessions");
    EXPECT_EQ(listed, (Lines{"HINT disc", "OK "}));
    Lines opened = cmd(*c, "openSession disc");
    EXPECT_EQ(opened, (Lines{"HINT files 2", "HINT tracks 1", "OK "}));
    EXPECT_EQ(put(*c, "c.txt", "c"), "OK file stored");
    // Files sent after reopening go into a new track: c.txt lands in track002, while a.txt stays
    // in track001.
    EXPECT_EQ(DaemonFixture::readFile(spool("carol-disc/track002/c.txt")), "c");
    EXPECT_EQ(DaemonFixture::readFile(spool("carol-disc/track001/a.txt")), "a");
    EXPECT_EQ(last(cmd(*c, "closeSession")), "OK ");
    // Each file counts in whole kilobytes, rounded up: 1 for a.txt, 5 for the 5000 bytes of b.txt
    // and 1 for c.txt make 7. Rounding the sum of 5002 bytes instead would give 5.
    EXPECT_EQ(DaemonFixture::readFile(spool("carol-disc/Tarvexd.info")),
              "sizeInKBytes=7\nfiles=3\ntracks=2\n");
    // A plain file where the session directory would be.
    DaemonFixture::writeFile(spool("carol-plain"), "x");
    EXPECT_EQ(last(cmd(*c, "openSession plain")), "ERR Cannot get session directory.");
    // No session is open at this point, since disc was closed and plain was refused, and the form
    // without a name fails.
    EXPECT_EQ(last(cmd(*c, "getSessionInfo")), "ERR in command getSessionInfo");
}

TEST_F(UploadTest, QuotaDeletesTheLeastRecentlyUsedSessions) {
    daemon.installMailStandIn(0);
    daemon.set("maxMBytesInSpoolDir", "2");
    ASSERT_TRUE(start());
    Connection& c = *conn;
    account(c, "dave");
    // Three files of 700 KB make 2100 KB, slightly more than two binary megabytes (2048 KB), so
    // the sessions cannot all keep their data under this quota.
    std::string part(700 * 1024, 'q');
    // The pauses keep the sessions' change times apart (the file system's
    // clock is coarse), so that their age order is certain.
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(last(cmd(c, std::string("newSession ") + name)), "OK ");
        ASSERT_EQ(put(c, "f", part), "OK file stored");
        usleep(20000);
    }
    // Opening a moves it behind the others in age. The order from oldest to newest is now b, c, a,
    // which makes b the one to go when d needs room.
    ASSERT_EQ(last(cmd(c, "openSession a")), "OK ");  // a is used again
    usleep(20000);
    ASSERT_EQ(last(cmd(c, "newSession d")), "OK ");
    ASSERT_EQ(put(c, "f", part), "OK file stored");
    EXPECT_FALSE(exists(spool("dave-b")));
    EXPECT_TRUE(exists(spool("dave-a")));
    // Deletion has to stop as soon as there is room enough: c is next in age after b and must
    // still be there.
    EXPECT_TRUE(exists(spool("dave-c")));
    EXPECT_EQ(DaemonFixture::readFile(spool("dave-d/track001/f")), part);
    // With no inactive session left, a write fails instead of losing data.
    std::string more(2 * 1048576 + 1024, 'm');
    EXPECT_EQ(last(cmd(c, "closeSession")), "OK ");
    ASSERT_EQ(last(cmd(c, "newSession e")), "OK ");
    // The file is 2098176 bytes, 1024 more than two binary megabytes, so it would not fit even if
    // each of the other sessions were deleted.
    EXPECT_EQ(put(c, "g", more), "ERR out of disk space");
    expectInStep(c);
}

TEST_F(UploadTest, LinksFromTheExportDirectory) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(mkdir(daemon.path("export/lib").c_str(), 0755), 0);
    DaemonFixture::writeFile(daemon.path("export/lib/x.txt"), "exported");
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    EXPECT_EQ(last(cmd(c, "linkFile lib/x.txt copy.txt")), "OK file linked");
    // The spool gets a symbolic link, not a copy of the exported file.
    EXPECT_TRUE(isLink(spool(":unknown-0001/track001/copy.txt")));
    // This links a whole directory. A path such as lib/evil.txt would now lead through the link
    // out of the spool and into the export directory, so uploads and mkdir below it have to be
    // refused.
    EXPECT_EQ(last(cmd(c, "linkFile lib lib")), "OK file linked");
    EXPECT_EQ(put(c, "lib/evil.txt", "overwrite"), "ERR file name contains link");
    expectInStep(c);
    EXPECT_EQ(last(cmd(c, "mkdir lib/sub 755 0")), "ERR file name contains link");
    // The error reply alone would not prove that nothing was written, so the link's target is
    // checked as well.
    EXPECT_FALSE(exists(daemon.path("export/lib/evil.txt")));
    EXPECT_FALSE(exists(daemon.path("export/lib/sub")));
    EXPECT_EQ(last(cmd(c, "linkFile missing.txt m")), "ERR File missing.txt does not exist on the server");
    // The reply is about the name and not about a missing file, so the name check comes before any
    // look at the file.
    EXPECT_EQ(last(cmd(c, "linkFile ../etc/passwd p")), "ERR file name contains /../");
    EXPECT_EQ(last(cmd(c, "linkTrack nothing.wav wav")),
              "ERR Track nothing.wav does not exist on the server");
    // A linked directory track is never written into.
    EXPECT_EQ(last(cmd(c, "linkTrack lib data")), "OK track linked");
    EXPECT_EQ(put(c, "fresh.txt", "new"), "OK file stored");
    EXPECT_FALSE(exists(daemon.path("export/lib/fresh.txt")));
    // The latest track holds files, not audio, so there is no decoder run that could be continued.
    EXPECT_EQ(last(cmd(c, "putTrack continue 3", "abc")), "ERR cannot store track");
    expectInStep(c);
}

TEST_F(UploadTest, AudioTracksAreDecodedOrLinked) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    std::string dir = daemon.path("export");
    // ready.wav has the CD format, 44100 Hz in 16-bit stereo, while half.wav runs at half that
    // rate and needs converting. The && chain stops at the first tool that fails, and the ASSERT
    // below then ends the test.
    std::string cmds = "sox -n -r 44100 -c 2 -b 16 " + dir + "/ready.wav synth 2 sine 440 && " +
                       "sox -n -r 22050 -c 2 -b 16 " + dir + "/half.wav synth 2 sine 440 && " +
                       "lame --quiet " + dir + "/ready.wav " + dir + "/tone.mp3 && " +
                       "oggenc -Q -o " + dir + "/tone.ogg " + dir + "/ready.wav";
    ASSERT_EQ(system((cmds + " >/dev/null 2>&1").c_str()), 0);
    std::string mp3 = DaemonFixture::readFile(dir + "/tone.mp3");
    std::string ogg = DaemonFixture::readFile(dir + "/tone.ogg");
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // MP3 in two pieces.
    size_t half = mp3.size() / 2;
    // The cut ignores frame boundaries, so the two halves give the same sound as the whole file
    // only if the decoder receives them as one stream. With an odd size such as 7 the pieces are 3
    // and 4 bytes, so none is lost.
    EXPECT_EQ(last(cmd(c, "putTrack mp3 " + std::to_string(half), mp3.substr(0, half))), "OK file stored");
    EXPECT_EQ(last(cmd(c, "putTrack continue " + std::to_string(mp3.size() - half), mp3.substr(half))),
              "OK file stored");
    EXPECT_EQ(last(cmd(c, "putTrack ogg " + std::to_string(ogg.size()), ogg)), "OK file stored");
    EXPECT_EQ(last(cmd(c, "linkTrack ready.wav wav")), "OK track linked");
    // The type is accepted in capitals too.
    EXPECT_EQ(last(cmd(c, "linkTrack half.wav WAV")), "OK track linked");
    // The sizes in a WAV header depend on the whole length of the sound, so the track files are
    // read only after the session has been closed.
    EXPECT_EQ(last(cmd(c, "closeSession")), "OK ");

    std::string s = spool(":unknown-0001/");
    // Runs a decoder by hand and returns the raw samples, whose size is what the daemon's track
    // should hold after its header. Each call overwrites pcm.raw, which is why the contents are
    // returned and not the path.
    auto pcm = [&](const std::string& decoder) {
        std::string out = daemon.path("pcm.raw");
        EXPECT_EQ(system((decoder + " > " + out + " 2>/dev/null").c_str()), 0);
        return DaemonFixture::readFile(out);
    };
    // Checks a plain 44-byte WAV header, with the RIFF size at offset 4, the sample rate at 24 and
    // the data size at 40. Two seconds of CD sound are 2 * 44100 * 4 = 352800 data bytes, so the
    // file has 352844 and the RIFF size is 352836. The memcpy calls expect a little-endian
    // machine, as the header is. The ASSERT leaves only this lambda, before the offsets are read
    // from a file that is too short.
    auto checkWav = [&](const std::string& path, size_t expected) {
        std::string wav = DaemonFixture::readFile(path);
        ASSERT_GE(wav.size(), 44u) << path;
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        uint32_t riff, data, rate;
        memcpy(&riff, wav.data() + 4, 4);
        memcpy(&rate, wav.data() + 24, 4);
        memcpy(&data, wav.data() + 40, 4);
        EXPECT_EQ(riff, wav.size() - 8) << path;
        EXPECT_EQ(data, wav.size() - 44) << path;
        EXPECT_EQ(rate, 44100u);
        EXPECT_EQ(wav.size() - 44, expected) << path;
    };
    checkWav(s + "track001.wav", pcm("mpg123 -q -r 44100 -s --stereo - < " + dir + "/tone.mp3").size());
    checkWav(s + "track002.wav", pcm("ogg123 -d raw -f - -q - < " + dir + "/tone.ogg").size());
    // ready.wav already has the right format and is linked; half.wav had to be converted, so its
    // track is a real file.
    EXPECT_TRUE(isLink(s + "track003.wav"));
    EXPECT_FALSE(isLink(s + "track004.wav"));
    checkWav(s + "track004.wav",
             pcm("sox -t .wav - -t .raw -r 44100 -b 16 -c 2 - < " + dir + "/half.wav").size());
}

TEST_F(UploadTest, ListAndStatShowSizesAndPlayingTimes) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    std::string dir = daemon.path("export");
    ASSERT_EQ(system(("sox -n -r 44100 -c 2 -b 16 " + dir + "/three.wav synth 3 sine 440").c_str()), 0);
    DaemonFixture::writeFile(dir + "/plain text", "12345");
    DaemonFixture::writeFile(dir + "/broken.mp3", "no frames here");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    Lines listed = cmd(c, "list /");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "OK list done");
    auto size = [&](const std::string& name) {
        struct stat st;
        EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
        return std::to_string(st.st_size);
    };
    // A directory is read in no fixed order, so the lines are compared as a set. The last line,
    // the closing OK, is left out; the check above that the list is not empty also keeps end() - 1
    // valid.
    std::set<std::string> hints(listed.begin(), listed.end() - 1);
    // A space in a name is sent as %20, as spaces separate the words of a line. broken.mp3 still
    // counts as MP3 but has a playing time of 0. The sizes of three.wav and sub come from stat,
    // because they depend on sox and on the file system.
    EXPECT_EQ(hints,
              (std::set<std::string>{"HINT f 5 plain%20text", "HINT f 14 broken.mp3 MP3 0",
                                     "HINT f " + size("three.wav") + " three.wav WAV 3",
                                     "HINT d " + size("sub") + " sub"}));
    // stat gives the same facts as list but leaves out the name.
    EXPECT_EQ(cmd(c, "stat three.wav"), (Lines{"HINT f " + size("three.wav") + " WAV 3", "OK "}));
    EXPECT_EQ(last(cmd(c, "stat nothing")), "ERR does not exist");
    EXPECT_EQ(last(cmd(c, "stat sub/../..")), "ERR file name contains /../");
    EXPECT_EQ(last(cmd(c, "list three.wav")), "ERR not a directory");
}

TEST_F(UploadTest, ProjectsAreSavedAndLoaded) {
    daemon.installMailStandIn(0);
    ASSERT_TRUE(start());
    Connection& c = *conn;
    EXPECT_EQ(last(cmd(c, "saveProject p")), "ERR Not logged in.");
    account(c, "erin");
    EXPECT_EQ(last(cmd(c, "saveProject ../p")), "ERR file name contains /../");
    // From here on commands are recorded and not carried out: no session is open, yet mkdir gets a
    // bare "OK " and not "OK directory created".
    EXPECT_EQ(last(cmd(c, "saveProject music")), "OK ");
    EXPECT_EQ(last(cmd(c, "add one")), "OK ");
    EXPECT_EQ(last(cmd(c, "mkdir two 755 0")), "OK ");
    EXPECT_EQ(last(cmd(c, "noop")), "OK ");  // ends the recording
    // The recorded lines come back as hints in their order. The noop that ended the recording is
    // not among them.
    EXPECT_EQ(cmd(c, "loadProject music"), (Lines{"HINT add one", "HINT mkdir two 755 0", "OK "}));
    Lines projects = cmd(c, "listProjects");
    ASSERT_EQ(projects.size(), 2u);
    // rfind with position 0 tests only whether the line begins with this text, so the rest of the
    // line may vary.
    EXPECT_EQ(projects[0].rfind("HINT music 0 0 0 ", 0), 0u) << projects[0];
    EXPECT_EQ(last(cmd(c, "loadProject none")), "ERR Cannot open " + daemon.path("home/erin/none"));
}

TEST_F(UploadTest, AnonymousSessionIsNamedAfterTheConnectionAndGoesWithIt) {
    ASSERT_TRUE(start());
    Connection& c = *conn;
    // The name is accepted but not used: the session is new and empty, and its directory carries
    // the connection's number.
    EXPECT_EQ(cmd(c, "openSession chosen"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    EXPECT_EQ(put(c, "f", "x"), "OK file stored");
    EXPECT_TRUE(exists(spool(":unknown-0001/track001/f")));
    EXPECT_FALSE(exists(spool(":unknown-chosen")));
    EXPECT_EQ(last(cmd(c, "quit")), "OK ");
    conn.reset();
    bool gone = false;
    // The daemon removes the directory in its own time after the connection has ended, so the test
    // looks every 0.1 seconds, up to 300 times, and gives up after about 30 seconds.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = !exists(spool(":unknown-0001"));
        if (!gone) usleep(100000);
    }
    EXPECT_TRUE(gone);
}

TEST_F(UploadTest, SecondSessionWaitsForTheOnlySlot) {
    daemon.set("maxOpenSessions", "1");
    ASSERT_TRUE(start());
    ASSERT_EQ(last(cmd(*conn, "newSession")), "OK ");
    auto other = daemon.connectTVXP();
    // The line is sent without cmd, which would wait for a final reply that cannot come before the
    // first session is closed.
    other->send("newSession\n");
    EXPECT_EQ(other->readLine(), std::optional<std::string>("HINT rank 1"));
    EXPECT_EQ(last(cmd(*conn, "closeSession")), "OK ");
    // The hint has been read already, so only the final line is left of this reply.
    EXPECT_EQ(other->readReply(), (Lines{"OK "}));
    EXPECT_EQ(put(*other, "f", "x"), "OK file stored");
}

TEST_F(UploadTest, DecoderThatDiesKeepsTheStreamInStep) {
    std::string dying = daemon.path("dying-decoder");
    // The real mpg123 for the start-up checks; a decoder run ("-q ...") reads
    // a little and dies.
    DaemonFixture::writeFile(dying,
                             "#!/bin/sh\n"
                             "if [ \"$1\" = -q ]; then head -c 100 >/dev/null; exit 1; fi\n"
                             "exec mpg123 \"$@\"\n",
                             0755);
    // The path must be set before start(), because the start-up checks run the program too and are
    // passed on to the real mpg123.
    daemon.set("mpg123Path", dying);
    ASSERT_TRUE(start());
    Connection& c = *conn;
    ASSERT_EQ(last(cmd(c, "newSession")), "OK ");
    // The script takes 100 bytes of the 500000, and the rest is more than a Linux pipe normally
    // buffers (64 KB), so the daemon is bound to notice the dead decoder while it still has data
    // to pass on.
    std::string data = randomBytes(500000, 11);
    EXPECT_EQ(last(cmd(c, "putTrack mp3 " + std::to_string(data.size()), data)),
              "ERR unexpected end of converter");
    expectInStep(c);
    // A failed track stays failed: its continuation gets the same error, and its 1000 bytes are
    // consumed.
    EXPECT_EQ(last(cmd(c, "putTrack continue 1000", data.substr(0, 1000))),
              "ERR unexpected end of converter");
    expectInStep(c);
    // The next track starts afresh.
    EXPECT_EQ(put(c, "after.bin", data), "OK file stored");
    // The failed track has used up number 1, so the file is found in track002.
    EXPECT_TRUE(DaemonFixture::readFile(spool(":unknown-0001/track002/after.bin")) == data);
}
