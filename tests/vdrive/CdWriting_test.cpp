// Writing and blanking CDs with the recorder stand-in, checked through the
// lines the server parses and through the bytes that end up on the medium.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "VdriveHarness.h"

namespace vdtest {
namespace {

// Each test starts with two drives: number 0 (0,0,0 or /dev/scd0) is a recorder holding a blank
// CD-R, number 1 (0,1,0 or /dev/scd1) is a reader without a medium. The helpers read the
// recorder's output with the same kind of line patterns the server uses, so a changed wording
// fails here.
class CdWritingTest : public VdriveTest {
protected:
    void SetUp() override {
        VdriveTest::SetUp();
        ASSERT_EQ(0, vdrive({"init", "CD-RW", "CD-ROM"}).status);
        ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
    }

    // The options follow the defaults on the command line, so a test can give a setting again, as
    // with gracetime=0 after gracetime=2. A descriptor in stdinFd becomes the input for a track
    // named "-".
    Result write(const std::vector<std::string>& options, int stdinFd = -1) {
        std::vector<std::string> argv = {"cdrecord-dummy", "dev=0,0,0", "gracetime=2", "speed=8",
                                         "-v"};
        argv.insert(argv.end(), options.begin(), options.end());
        return run(argv, stdinFd);
    }

    // blank is cleared by any track line, the lead-out included, while lbas takes only the
    // numbered tracks.
    struct Toc {
        std::vector<int> lbas;
        bool blank = true;
    };
    Toc toc() {
        Toc t;
        for (const std::string& line : run({"cdrecord-dummy", "dev=0,0,0", "-toc"}).lines()) {
            if (line.rfind("track:", 0) == 0) t.blank = false;
            int track, lba;
            // The lead-out line reads "track:lout", which has no number to match and therefore
            // adds no address.
            if (sscanf(line.c_str(), "track: %d lba: %d", &track, &lba) == 2) t.lbas.push_back(lba);
        }
        return t;
    }

    // "a,b" of -msinfo, as the server reads its first line.
    std::pair<int, int> msinfo() {
        Result r = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
        int a = 0, b = 0;
        // {0, 0} stands for a failed query. On a disc that takes another session the second number
        // is above 0.
        if (r.lines().empty() || sscanf(r.lines()[0].c_str(), "%d,%d", &a, &b) != 2) return {0, 0};
        return {a, b};
    }

    // What the server's progress parser makes of a write: megabytes done of
    // the megabytes announced.
    static std::pair<int, int> progressOf(const Result& r) {
        // total adds up the announced track sizes, done the finished tracks, and current is the
        // state of the running one. A 3 MB track reporting "1 of 3" and then "3 of 3" gives 1 and
        // then 3 megabytes done.
        int total = 0, done = 0, current = 0;
        for (const std::string& line : r.lines()) {
            int track, size, written, of, fifo;
            if (sscanf(line.c_str(), "Track %d: data %d", &track, &size) == 2 ||
                sscanf(line.c_str(), "Track %d: audio %d", &track, &size) == 2) {
                // A progress line cannot end up here, because it has a number where these patterns
                // want "data" or "audio".
                total += size;
            } else if (sscanf(line.c_str(), "Track %d: %d of %d MB written (fifo %d", &track,
                              &written, &of, &fifo) >= 3) {
                // The line that reaches the full size moves the track from current to done.
                // Clearing current keeps it from being counted twice, and a second such line would
                // add the track again.
                if (written == of) {
                    done += of;
                    current = 0;
                } else {
                    current = written;
                }
            }
        }
        return {done + current, total};
    }

    // Fetches the bytes of the medium in drive 0 through the management command, so that the check
    // does not rely on the recorder program's own reading.
    std::string exported() {
        std::string out = work_ + "/exported.iso";
        EXPECT_EQ(0, vdrive({"image", "0", out}).status);
        return readFile(out);
    }
};

TEST_F(CdWritingTest, ImageFileIsWrittenAndReadBackUnchanged) {
    // The odd 123 bytes make the file end inside a 2048-byte block, so an error in handling the
    // last block would show.
    std::string dir =
        makeTree("data", {{"big.bin", noise(3 * 1024 * 1024 + 123, 7)}, {"a/b.txt", "b\n"}});
    std::string image = makeImage(dir, "data.iso");
    Result r = write({"-data", image});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.has("Starting to write CD/DVD at speed 8 in real TAO mode for single session."));
    EXPECT_TRUE(r.has("Last chance to quit"));
    EXPECT_TRUE(r.has("Fixating..."));
    auto [done, total] = progressOf(r);
    EXPECT_EQ(3, total);
    EXPECT_EQ(3, done) << "the finished track is counted once";
    EXPECT_EQ(readFile(image), exported());
    EXPECT_EQ(std::vector<int>{0}, toc().lbas);
}

TEST_F(CdWritingTest, StandardInputWithTrackSizeAndPadding) {
    std::string dir = makeTree("data", {{"x.bin", noise(700000, 3)}});
    std::string image = makeImage(dir, "data.iso");
    // tsize is given in blocks of 2048 bytes, hence the "s" after the number below.
    long blocks = static_cast<long>(readFile(image).size() / 2048);
    Result r = write(
        {"-multi", "tsize=" + std::to_string(blocks) + "s", "-waiti", "padsize=212s", "-data", "-"},
        openRead(image));
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.has("for multi session."));
    // A line that does not match leaves the three values alone, so they keep what the last
    // matching line reported.
    long total = 0, current = 0, remaining = 0;
    for (const std::string& line : r.lines())
        sscanf(line.c_str(), "Blocks total: %ld Blocks current: %ld Blocks remaining: %ld", &total,
               &current, &remaining);
    EXPECT_EQ(total, current);
    // The padding uses up space like data does: what remains is the free space less the image and
    // its 212 blocks.
    EXPECT_EQ(current - blocks - 212, remaining);
    std::string data = exported();
    // The size must be right before the next lines cut the data up, since substr throws if the
    // start lies beyond the end.
    ASSERT_EQ(readFile(image).size() + 212 * 2048, data.size());
    EXPECT_EQ(readFile(image), data.substr(0, readFile(image).size()));
    EXPECT_EQ(std::string(212 * 2048, '\0'), data.substr(readFile(image).size()));
}

TEST_F(CdWritingTest, OnTheFlyFromMkisofsIsVerifiedAgainstTheDirectory) {
    std::string dir = makeTree("data", {{"one.txt", "one\n"}, {"sub/two.bin", noise(200000, 5)}});
    // The producer runs inside the directory and its output becomes the recorder's input, with no
    // image file in between.
    int image = startProducer({"mkisofs", "-quiet", "-rational-rock", "."}, dir);
    Result r = write({"-data", "-"}, image);
    // The producer is waited for only after the write. The 200000 bytes of two.bin do not fit into
    // a pipe of the usual 64 KiB, so it cannot finish until the recorder has read them.
    EXPECT_EQ(0, reap());
    ASSERT_EQ(0, r.status) << r.out;
    Result v = run({"Tarvexcheck", dir, "/dev/scd0"});
    EXPECT_EQ(0, v.status) << v.out;
}

TEST_F(CdWritingTest, MultisessionDiscShowsBothSessions) {
    std::string first = makeTree("first", {{"first.txt", "first\n"}});
    // -multi leaves the disc open; without it the second session would be refused.
    ASSERT_EQ(0, write({"-multi", "-data", makeImage(first, "first.iso")}).status);
    auto [last, next] = msinfo();
    // The two numbers are the start of the last session and the first address the next one can
    // use.
    EXPECT_EQ(0, last);
    EXPECT_GT(next, 0);

    // The second session continues the first one's file system, which the
    // mkisofs front end reads from the drive given by its address.
    std::string second = makeTree("second", {{"second.txt", "second\n"}});
    std::string image = work_ + "/second.iso";
    // -C passes both addresses and -M the drive with the earlier session. The new image needs them
    // because block addresses in an ISO file system count from the start of the disc, not of the
    // session.
    Result ms = run({"mkisofs-vdrive", "-quiet", "-rational-rock", "-o", image, "-C",
                     "0," + std::to_string(next), "-M", "0,0,0", "-p", "Key: k1, Tarvexd", "."},
                    -1, second);
    ASSERT_EQ(0, ms.status) << ms.out;
    ASSERT_EQ(0, write({"-multi", "-data", image}).status);

    Toc t = toc();
    // The second track must begin exactly where -msinfo said, or the addresses inside the image
    // would be wrong.
    EXPECT_EQ((std::vector<int>{0, next}), t.lbas);
    auto [last2, next2] = msinfo();
    EXPECT_EQ(next, last2);
    EXPECT_GT(next2, next);

    // Reads the header at the start of the second session, so the preparer text proves that this
    // image was written there.
    Result header = run({"Tarvexcheck", "-readISOHeader", std::to_string(next), "/dev/scd0"});
    EXPECT_TRUE(header.has("preparer ID = Key: k1, Tarvexd")) << header.out;
    // The last session holds the files of both.
    std::string both = makeTree("both", {{"first.txt", "first\n"}, {"second.txt", "second\n"}});
    Result v = run({"Tarvexcheck", both, "/dev/scd0"});
    EXPECT_EQ(0, v.status) << v.out;
}

TEST_F(CdWritingTest, ClosedDiscTakesNoFurtherSession) {
    std::string image = makeImage(makeTree("d", {{"f", "x"}}), "d.iso");
    // Written without -multi, so the disc is closed and offers no next address, neither to a write
    // nor to -msinfo.
    ASSERT_EQ(0, write({"-data", image}).status);
    Result again = write({"-data", image});
    EXPECT_NE(0, again.status);
    EXPECT_TRUE(again.has("Cannot read first writable address")) << again.out;
    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"}).status);
}

TEST_F(CdWritingTest, DummyWriteLeavesTheMediumBlank) {
    std::string image = makeImage(makeTree("d", {{"f", "x"}}), "d.iso");
    Result r = write({"-dummy", "-data", image});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.has("in dummy TAO mode"));
    // The dummy run reports success like a real one; only the table of contents shows that nothing
    // was recorded.
    EXPECT_TRUE(toc().blank);
}

TEST_F(CdWritingTest, AudioTracksAreSizedFromTheirWaveData) {
    // 2 seconds of silence as CD audio in a RIFF WAVE file.
    std::string wav = work_ + "/t.wav";
    Result sox = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "trim", "0", "2"});
    ASSERT_EQ(0, sox.status) << sox.out;
    // The same file twice: the start of the second track then tells the length of the first.
    Result r = write({"-pad", wav, wav});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.has("Track 01: audio"));
    EXPECT_TRUE(r.has("Track 02: audio"));
    Toc t = toc();
    ASSERT_EQ(2u, t.lbas.size());
    // 2 s at 44100 samples of 4 bytes are 352800 bytes, or exactly 150 sectors of 2352. Counting
    // the file header as sound would make it 151.
    EXPECT_EQ(150, t.lbas[1]) << "2 s of audio are 150 sectors";
}

TEST_F(CdWritingTest, BlankingRewritableMedia) {
    // Takes the place of the CD-R from SetUp, which cannot be blanked.
    ASSERT_EQ(0, vdrive({"insert", "0", "CD-RW"}).status);
    std::string image = makeImage(makeTree("d", {{"f", "x"}}), "d.iso");
    ASSERT_EQ(0, write({"-multi", "-data", image}).status);
    ASSERT_EQ(0, write({"-multi", "-data", image}).status);
    ASSERT_EQ(2u, toc().lbas.size());

    Result session = run({"cdrecord-dummy", "dev=0,0,0", "blank=session", "speed=4", "-v"});
    ASSERT_EQ(0, session.status) << session.out;
    // blank=session removes just the last session, so the first is left; blank=fast then empties
    // the disc.
    EXPECT_EQ(1u, toc().lbas.size());

    Result fast = run({"cdrecord-dummy", "dev=0,0,0", "blank=fast", "speed=4", "-v"});
    ASSERT_EQ(0, fast.status) << fast.out;
    EXPECT_TRUE(fast.has("Starting to write CD/DVD at speed 4"));
    EXPECT_FALSE(fast.has("Last chance to quit"))
        << "blanking has no countdown the server could act on";
    EXPECT_TRUE(toc().blank);

    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,0,0", "blank=help"}).status);

    // The drive is the same as before, so the refusal must come from the medium.
    ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
    Result cdr = run({"cdrecord-dummy", "dev=0,0,0", "blank=fast"});
    EXPECT_NE(0, cdr.status);
    EXPECT_TRUE(cdr.has("(medium is not erasable in this drive)")) << cdr.out;
}

TEST_F(CdWritingTest, ReaderCannotWriteAndDvdNeedsTheDvdTools) {
    // With a writable medium in the reader, the refusal is due to the drive and not to an empty
    // tray.
    ASSERT_EQ(0, vdrive({"insert", "1", "CD-R"}).status);
    std::string image = makeImage(makeTree("d", {{"f", "x"}}), "d.iso");
    Result reader = run({"cdrecord-dummy", "dev=0,1,0", "-data", image});
    EXPECT_NE(0, reader.status);
    EXPECT_TRUE(reader.has("Sense Code:")) << reader.out;

    ASSERT_EQ(0, vdrive({"insert", "0", "DVD+RW"}).status);
    Result dvd = write({"-data", image});
    EXPECT_NE(0, dvd.status);
    // A DVD has no CD manufacturer code, and the index of -1 is how the output shows it.
    EXPECT_TRUE(dvd.has("Manuf. index: -1")) << dvd.out;
}

TEST_F(CdWritingTest, CopyFromAReaderWithIsosize) {
    std::string master = makeImage(makeTree("m", {{"m.bin", noise(100000, 9)}}), "m.iso");
    ASSERT_EQ(0, vdrive({"insert", "1", "CD-ROM", "image=" + master}).status);
    // With -isosize the length comes from the file system on the source, since a drive, unlike an
    // image file, has no file size to go by.
    Result r = write({"-isosize", "/dev/scd1"});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ(readFile(master), exported());
    Result v = run({"Tarvexcheck", "/dev/scd1", "/dev/scd0"});
    EXPECT_EQ(0, v.status) << v.out;
}

TEST_F(CdWritingTest, StoppedAtTheCountdownTheDriveStaysUsable) {
    speed_ = "4096";  // with pauses, so that the countdown takes its time
    std::string image = makeImage(makeTree("d", {{"f", "x"}}), "d.iso");
    // The long grace time keeps the recorder in its countdown when the signal arrives, which is
    // sent once the text appears.
    Result stopped =
        runAndSignal({"cdrecord-dummy", "dev=0,0,0", "gracetime=30", "-multi", "-data", image},
                     "Last chance to quit", SIGTERM);
    EXPECT_NE(0, stopped.status);
    EXPECT_FALSE(stopped.has("Fixating..."));
    EXPECT_FALSE(vdrive({"status", "0"}).has("busy")) << "the drive is free again";
    EXPECT_TRUE(toc().blank);
    speed_ = "0";
    // The same CD-R is written now, which works only if the stopped run left neither a lock nor a
    // track.
    EXPECT_EQ(0, write({"-data", image}).status);
}

TEST_F(CdWritingTest, ADriveInUseRefusesASecondWriter) {
    speed_ = "512";  // slow enough that the first write is still running
    std::string image = makeImage(makeTree("d", {{"f", noise(1500000, 2)}}), "d.iso");
    std::thread first([&] { write({"gracetime=0", "-data", image}); });
    bool busy = false;
    // Polls for up to 6 s until the status names the process that holds the drive.
    for (int i = 0; i < 300 && !busy; ++i) {
        busy = vdrive({"status", "0"}).has("busy (pid");
        if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The second write and the eject are tried only while the drive is known to be in use;
    // otherwise they could succeed and change the disc.
    Result second = busy ? write({"-data", image}) : Result{};
    Result eject = busy ? vdrive({"eject", "0"}) : Result{};
    // The join comes before the skip, because leaving the test with a thread not yet joined would
    // end the whole program.
    first.join();
    if (!busy) GTEST_SKIP() << "the first write ended before it was seen running";
    EXPECT_NE(0, second.status);
    EXPECT_TRUE(second.has("busy")) << second.out;
    EXPECT_NE(0, eject.status);
    // One track at address 0: the refused attempts did not disturb the running write.
    EXPECT_EQ(std::vector<int>{0}, toc().lbas);
}

}  // namespace
}  // namespace vdtest
