// Faults injected with "vdrive fault", as the tools report them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "VdriveHarness.h"

namespace vdtest {
namespace {

// Checks how the writing programs report faults set on a virtual drive, and what is left on the
// disc afterwards. SetUp loads a CD-R into drive 0 and a DVD+RW into drive 1 and builds one image
// that both write helpers use. A test sets a fault with a vdrive call, runs a separate program
// that meets it through the shared state directory, then examines the exit status, the printed
// text and often the table of contents.
class FaultsTest : public VdriveTest {
protected:
    void SetUp() override {
        VdriveTest::SetUp();
        ASSERT_EQ(0, vdrive({"init", "CD-RW", "DVD+RW"}).status);
        ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
        ASSERT_EQ(0, vdrive({"insert", "1", "DVD+RW"}).status);
        image_ = makeImage(makeTree("d", {{"f.bin", noise(3 * 1024 * 1024, 12)}}), "d.iso");
    }

    Result cdWrite(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"cdrecord-dummy", "dev=0,0,0", "gracetime=2", "-v",
                                         "-multi"};
        // The extra options go in before -data and the image, so they come ahead of the track they
        // apply to.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("-data");
        argv.push_back(image_);
        return run(argv);
    }

    Result dvdWrite() {
        return run({"growisofs-dummy", "-Z", "/dev/scd1=" + image_, "-use-the-force-luke=notray"});
    }

    bool cdBlank() {
        // Only the printed track lines decide this; the exit status of the program is not
        // consulted.
        for (const std::string& line : run({"cdrecord-dummy", "dev=0,0,0", "-toc"}).lines())
            if (line.rfind("track:", 0) == 0) return false;
        return true;
    }

    // The sense text the server keeps for the first failed command.
    static std::string senseText(const Result& r) {
        for (const std::string& line : r.lines()) {
            unsigned code, qual;
            if (sscanf(line.c_str(), "Sense Code: %x Qual %x", &code, &qual) == 2) {
                size_t open = line.find('('), close = line.find(')', open);
                // Takes the text between the parentheses, cut to 45 characters. A sense line
                // without both parentheses is passed over and the search goes on.
                if (open != std::string::npos && close != std::string::npos)
                    return line.substr(open + 1, std::min<size_t>(close - open - 1, 45));
            }
        }
        return "";
    }

    // Returns the number, counted from 1, of the first probe whose test-unit-ready command
    // finished, or -1 if none of max probes did. That command is the CDB of six zero bytes, and
    // tur is set anew at each CDB line, so the end of another command is not mistaken for it.
    int readyAfterProbes(int max) {
        for (int i = 1; i <= max; ++i) {
            Result r = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
            bool tur = false;
            for (const std::string& line : r.lines()) {
                if (line.rfind("CDB:", 0) == 0)
                    tur = line.find(" 00 00 00 00 00 00") != std::string::npos;
                else if (tur && line.rfind("cmd finished", 0) == 0)
                    return i;
            }
        }
        return -1;
    }

    std::string image_;
};

TEST_F(FaultsTest, NoMediumWhateverIsInTheDrive) {
    ASSERT_EQ(0, vdrive({"fault", "0", "no-medium"}).status);
    Result r = cdWrite();
    EXPECT_NE(0, r.status);
    EXPECT_EQ("medium not present - tray closed", senseText(r));
    EXPECT_EQ(-1, readyAfterProbes(2));
    ASSERT_EQ(0, vdrive({"fault", "0", "clear"}).status);
    EXPECT_EQ(1, readyAfterProbes(1));
}

TEST_F(FaultsTest, BecomingReadyForAGivenNumberOfProbes) {
    ASSERT_EQ(0, vdrive({"fault", "0", "becoming-ready", "2"}).status);
    Result first = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_TRUE(first.has("Sense Code: 0x04 Qual 0x01")) << first.out;
    // The run above used up the first of the two not-ready probes. Probe 1 here uses up the
    // second, and probe 2 succeeds.
    EXPECT_EQ(2, readyAfterProbes(5));
}

TEST_F(FaultsTest, SenseErrorFailsWritesWithItsText) {
    ASSERT_EQ(
        0,
        vdrive({"fault", "0", "sense", "3", "0C", "00", "write error - recovery failed"}).status);
    Result cd = cdWrite();
    EXPECT_NE(0, cd.status);
    EXPECT_EQ("write error - recovery failed", senseText(cd)) << cd.out;
    EXPECT_TRUE(cdBlank());

    // The codes are hexadecimal and may be given without padding: the qualifier "1" is expected
    // back as ASCQ=01.
    ASSERT_EQ(0, vdrive({"fault", "1", "sense", "5", "30", "1", "cannot read medium"}).status);
    Result dvd = dvdWrite();
    EXPECT_NE(0, dvd.status);
    EXPECT_TRUE(dvd.has(":-[ SENSE KEY=5 ASC=30 ASCQ=01: cannot read medium")) << dvd.out;
}

TEST_F(FaultsTest, WriteFailsPartWay) {
    // The limit is in megabytes: the write stops after 1 of the image's 3 MB, so fixating must not
    // be reached.
    ASSERT_EQ(0, vdrive({"fault", "0", "write-fail", "1"}).status);
    Result cd = cdWrite();
    EXPECT_NE(0, cd.status);
    EXPECT_TRUE(cd.has("Track 01:    1 of    3 MB written")) << "progress up to the failure\n"
                                                             << cd.out;
    EXPECT_FALSE(cd.has("Fixating..."));
    EXPECT_EQ("write error", senseText(cd));
    EXPECT_TRUE(cdBlank()) << "the failed session is not in the table of contents";

    ASSERT_EQ(0, vdrive({"fault", "1", "write-fail", "2"}).status);
    Result dvd = dvdWrite();
    EXPECT_NE(0, dvd.status);
    bool lbaLine = false;
    for (const std::string& line : dvd.lines()) lbaLine = lbaLine || line.rfind(":-[ LBA=", 0) == 0;
    EXPECT_TRUE(lbaLine) << dvd.out;
}

TEST_F(FaultsTest, MediumTooSmall) {
    // The limit is in blocks. At 2048 bytes a block, the 3 MB file alone needs 1536, so 1000
    // blocks leave at least 536 too few and the remaining count is negative.
    ASSERT_EQ(0, vdrive({"fault", "0", "small", "1000"}).status);
    Result r = cdWrite();
    EXPECT_NE(0, r.status);
    EXPECT_TRUE(r.has("may not fit on current disk")) << r.out;
    // The warning comes before the countdown, where the server stops a write
    // that may not fit.
    EXPECT_LT(r.out.find("may not fit on current disk"), r.out.find("Last chance to quit"));
    long total = 0, current = 0, remaining = 0;
    for (const std::string& line : r.lines())
        sscanf(line.c_str(), "Blocks total: %ld Blocks current: %ld Blocks remaining: %ld", &total,
               &current, &remaining);
    EXPECT_EQ(1000, total);
    EXPECT_LT(remaining, 0);
    EXPECT_TRUE(cdBlank());

    // Overburning writes to the end and fails there.
    Result over = cdWrite({"-overburn"});
    EXPECT_NE(0, over.status);
    EXPECT_EQ("logical block address out of range", senseText(over)) << over.out;

    ASSERT_EQ(0, vdrive({"fault", "1", "small", "100"}).status);
    Result dvd = dvdWrite();
    EXPECT_NE(0, dvd.status);
    EXPECT_TRUE(dvd.has("not enough room")) << dvd.out;
}

TEST_F(FaultsTest, InsertedSmallMediumAndStatus) {
    // Here the size belongs to the medium and no fault is set, yet 1200 blocks are still fewer
    // than the 1536 needed.
    ASSERT_EQ(0, vdrive({"insert", "0", "CD-R", "blocks=1200"}).status);
    Result r = cdWrite();
    EXPECT_NE(0, r.status);
    // Two faults are set on one drive, and the status must list both, so the second may not
    // replace the first.
    ASSERT_EQ(0, vdrive({"fault", "0", "becoming-ready", "4"}).status);
    ASSERT_EQ(0, vdrive({"fault", "0", "write-fail", "7"}).status);
    Result status = vdrive({"status", "0"});
    EXPECT_TRUE(status.has("capacity 1200 blocks")) << status.out;
    EXPECT_TRUE(status.has("becoming-ready(4)")) << status.out;
    EXPECT_TRUE(status.has("write-fail(7 MB)")) << status.out;
}

}  // namespace
}  // namespace vdtest
