// DVD writing, formatting and medium detection with the DVD tool
// stand-ins, and disc copies with the cdrdao stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "VdriveHarness.h"

namespace vdtest {
namespace {

// Runs the DVD and disc-copy programs against three virtual drives and judges them by exit status
// and printed text. SetUp makes a DVD drive as number 0, a CD reader as 1 and a CD writer as 2,
// and loads a DVD+RW into drive 0. Each program is a separate process, so what one step writes
// reaches the next through the state directory they share, and the steps inside a test depend on
// their order. Results are read back through the table of contents, the medium report and
// Tarvexcheck.
class DvdWritingTest : public VdriveTest {
protected:
    void SetUp() override {
        VdriveTest::SetUp();
        ASSERT_EQ(0, vdrive({"init", "DVD", "CD-ROM", "CD-RW"}).status);
        ASSERT_EQ(0, vdrive({"insert", "0", "DVD+RW"}).status);
    }

    // A data session the way the server starts it: in the data directory,
    // with the mkisofs arguments after growisofs's own.
    Result grow(const std::string& mode, const std::string& dir, const std::string& volid) {
        // The mode is -Z to start the disc anew or -M to add a session to it. The source is "."
        // because the child first changes into dir.
        return run({"growisofs-dummy", mode, "/dev/scd0", "-use-the-force-luke=notray", "-speed=4",
                    "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose",
                    "-gui", "-volid", volid, "-p", "Key: k, Tarvexd", "."},
                   -1, dir);
    }

    // Percentages as the server computes them from "done/total" lines.
    static std::vector<long long> byteProgress(const Result& r) {
        std::vector<long long> pct;
        for (const std::string& line : r.lines()) {
            long long done, total;
            // Requiring a total of at least 1024 drops other fraction-like lines and keeps total /
            // 1024 from being zero. For 1536000/3072000 the result is 1500 * 100 / 3000 = 50.
            if (sscanf(line.c_str(), " %lld/%lld", &done, &total) == 2 && total >= 1024)
                pct.push_back((done / 1024 * 100) / (total / 1024));
        }
        return pct;
    }

    std::string mountedMedia() {
        for (const std::string& line : run({"dvd+rw-mediainfo-dummy", "/dev/scd0"}).lines())
            if (line.find("Mounted Media:") != std::string::npos) return line;
        // An empty string means no medium was reported, which the eject check below relies on.
        return "";
    }
};

TEST_F(DvdWritingTest, DataSessionsGrowTheFileSystem) {
    std::string first = makeTree("first", {{"one.bin", noise(1500000, 4)}});
    // Adding a session needs an existing one, so -M must be refused while the disc is still blank.
    Result blank = grow("-M", first, "V1");
    EXPECT_NE(0, blank.status);
    EXPECT_TRUE(blank.has("you most likely want to use -Z option")) << blank.out;

    Result r = grow("-Z", first, "V1");
    ASSERT_EQ(0, r.status) << r.out;
    std::vector<long long> pct = byteProgress(r);
    ASSERT_FALSE(pct.empty()) << r.out;
    EXPECT_EQ(100, pct.back());
    EXPECT_TRUE(r.has("extents written")) << "mkisofs's own lines come through";
    EXPECT_FALSE(r.has("reloading tray"));

    std::string second = makeTree("second", {{"two.txt", "two\n"}});
    Result more = grow("-M", second, "V2");
    ASSERT_EQ(0, more.status) << more.out;
    // The pair after -C is the start of the last session and the address where the new one begins.
    // Both stay -1 if no line shows the option, so the checks below fail in that case too.
    int a = -1, b = -1;
    for (const std::string& line : more.lines()) {
        size_t at = line.find(" -C ");
        if (at != std::string::npos) sscanf(line.c_str() + at, " -C %d,%d", &a, &b);
    }
    EXPECT_EQ(0, a);
    EXPECT_GT(b, 0);

    // The rewritable disc holds one track whose file system is the newest.
    Result toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    int tracks = 0;
    // The lead-out is also listed on a "track:" line, marked "lout", and must not be counted.
    for (const std::string& line : toc.lines())
        tracks += line.rfind("track:", 0) == 0 && line.find("lout") == std::string::npos;
    EXPECT_EQ(1, tracks) << toc.out;
    EXPECT_TRUE(run({"Tarvexcheck", "-readISOHeader", "0", "/dev/scd0"}).has("volume ID = V2"));
    // The same size and seed give the same noise, so this tree equals the first session's file
    // plus the second's. A match shows that growing the disc kept the old file.
    std::string both = makeTree("both", {{"one.bin", noise(1500000, 4)}, {"two.txt", "two\n"}});
    Result v = run({"Tarvexcheck", both, "/dev/scd0"});
    EXPECT_EQ(0, v.status) << v.out;
}

TEST_F(DvdWritingTest, WriteOnceMediaGetOneSessionPerWrite) {
    ASSERT_EQ(0, vdrive({"insert", "0", "DVD-R"}).status);
    ASSERT_EQ(0, grow("-Z", makeTree("a", {{"a", "a"}}), "A").status);
    ASSERT_EQ(0, grow("-M", makeTree("b", {{"b", "b"}}), "B").status);
    Result toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    std::vector<int> lbas;
    for (const std::string& line : toc.lines()) {
        int t, lba;
        // The lead-out line has no number after "track:", so it does not match and only real
        // tracks are collected.
        if (sscanf(line.c_str(), "track: %d lba: %d", &t, &lba) == 2) lbas.push_back(lba);
    }
    ASSERT_EQ(2u, lbas.size()) << toc.out;
    // On write-once media the second session has its own volume header at its own start address,
    // whereas the DVD+RW above shows the newest header at block 0.
    EXPECT_TRUE(run({"Tarvexcheck", "-readISOHeader", std::to_string(lbas[1]), "/dev/scd0"})
                    .has("volume ID = B"));
    Result again = grow("-Z", makeTree("c", {{"c", "c"}}), "C");
    EXPECT_NE(0, again.status) << "a written DVD-R cannot start anew";
}

TEST_F(DvdWritingTest, ImageSessionIsStoredByteForByte) {
    // The image is larger than 2500000 bytes, enough for the test to expect at least two progress
    // lines.
    std::string image = makeImage(makeTree("img", {{"x.bin", noise(2500000, 8)}}), "img.iso");
    Result r = run({"growisofs-dummy", "-Z", "/dev/scd0=" + image, "-use-the-force-luke=notray"});
    ASSERT_EQ(0, r.status) << r.out;
    std::vector<long long> pct = byteProgress(r);
    ASSERT_GE(pct.size(), 2u);
    EXPECT_EQ(100, pct.back());
    std::string out = work_ + "/out.iso";
    ASSERT_EQ(0, vdrive({"image", "0", out}).status);
    EXPECT_EQ(readFile(image), readFile(out));
    EXPECT_EQ(0, run({"Tarvexcheck", image, "/dev/scd0"}).status);
}

TEST_F(DvdWritingTest, BlankingFormattingAndDetection) {
    EXPECT_NE(std::string::npos, mountedMedia().find("1Ah, DVD+RW"));
    ASSERT_EQ(0, grow("-Z", makeTree("a", {{"a", "a"}}), "A").status);

    // Writing /dev/zero with -Z blanks the disc. The option lacks "=notray" here, so the tray
    // reload is expected, unlike in the data session test.
    Result zero = run({"growisofs-dummy", "-Z", "/dev/scd0=/dev/zero", "-use-the-force-luke"});
    ASSERT_EQ(0, zero.status) << zero.out;
    EXPECT_TRUE(zero.has("reloading tray"));
    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,0,0", "-toc"}).status) << "the disc is blank again";

    ASSERT_EQ(0, grow("-Z", makeTree("b", {{"b", "b"}}), "B").status);
    Result format = run({"dvd+rw-format-dummy", "-force", "/dev/scd0"});
    ASSERT_EQ(0, format.status) << format.out;
    // Each matching line overwrites the value, so the last percentage remains, or -1 if none was
    // printed.
    float last = -1;
    for (const std::string& line : format.lines()) sscanf(line.c_str(), "* formatting %f", &last);
    EXPECT_EQ(100.0f, last);
    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,0,0", "-toc"}).status);

    struct Case {
        const char* type;
        const char* expected;
    } cases[] = {{"DVD-RW", "DVD-RW"}, {"DVD-R", "11h, DVD-R"}, {"DVD+R", "1Bh, DVD+R"}};
    // The order matters: the last case leaves a DVD+R in the drive, which the refused format below
    // needs.
    for (const Case& c : cases) {
        ASSERT_EQ(0, vdrive({"insert", "0", c.type}).status);
        EXPECT_NE(std::string::npos, mountedMedia().find(c.expected)) << c.type;
    }
    EXPECT_NE(0, run({"dvd+rw-format-dummy", "-force", "/dev/scd0"}).status)
        << "DVD+R is not rewritable";
    ASSERT_EQ(0, vdrive({"eject", "0"}).status);
    EXPECT_EQ("", mountedMedia());
    Result none = run({"growisofs-dummy", "-Z", "/dev/scd0=/dev/zero"});
    EXPECT_NE(0, none.status);
    // There is no drive 9. The rfind from position 0 demands that the output begins with the
    // error, not merely contains it.
    Result unknown = run({"growisofs-dummy", "-Z", "/dev/scd9=/dev/zero"});
    EXPECT_EQ(0u, unknown.out.rfind(":-( unable to open64(", 0)) << unknown.out;
}

TEST_F(DvdWritingTest, CdrdaoCopiesTheReadersDiscOneToOne) {
    // The 2200000 bytes are about 2.1 MB, and with the file system's own blocks the total is still
    // expected to show as 2 MB.
    std::string master = makeImage(makeTree("m", {{"m.bin", noise(2200000, 6)}}), "m.iso");
    ASSERT_EQ(0, vdrive({"insert", "1", "CD-ROM", "image=" + master}).status);
    ASSERT_EQ(0, vdrive({"insert", "2", "CD-R"}).status);
    Result r = run({"cdrdao-dummy", "copy", "-n", "--on-the-fly", "--source-driver",
                    "generic-mmc-raw", "--driver", "generic-mmc", "--speed", "4", "-v", "2",
                    "--source-device", "0,1,0", "--device", "0,2,0"});
    ASSERT_EQ(0, r.status) << r.out;
    bool dataTrack1 = false;
    int written = -1, total = -1, buffer = -1;
    for (const std::string& line : r.lines()) {
        int track, flags;
        if (sscanf(line.c_str(), "%d DATA %d", &track, &flags) == 2 && track == 1)
            dataTrack1 = true;
        // Later progress lines overwrite earlier ones, so the final state is checked.
        sscanf(line.c_str(), "Wrote %d of %d MB (Buffer %d", &written, &total, &buffer);
    }
    EXPECT_TRUE(dataTrack1);
    EXPECT_EQ(2, total);
    EXPECT_EQ(total, written);
    EXPECT_EQ(100, buffer);
    EXPECT_EQ(0, run({"Tarvexcheck", "/dev/scd1", "/dev/scd2"}).status);

    // Drive 2 still holds the copy just made, so a second copy must be refused. A fresh CD-R is
    // then inserted for the simulation.
    Result notBlank =
        run({"cdrdao-dummy", "copy", "--source-device", "0,1,0", "--device", "0,2,0"});
    EXPECT_NE(0, notBlank.status);
    ASSERT_EQ(0, vdrive({"insert", "2", "CD-R"}).status);
    Result simulated = run(
        {"cdrdao-dummy", "copy", "--simulate", "--source-device", "0,1,0", "--device", "0,2,0"});
    EXPECT_EQ(0, simulated.status) << simulated.out;
    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,2,0", "-toc"}).status)
        << "a simulation writes nothing";
}

}  // namespace
}  // namespace vdtest
