// The verify program against media written by the recorder stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "VdriveHarness.h"

namespace vdtest {
namespace {

// Each test runs the checking program against a disc written in the simulated drive and judges it
// by exit status and output. SetUp puts a CD-R in drive 0 and builds a small tree in dir_. burn()
// turns that tree into image_ and writes it to the disc, so a test that compares contents burns
// first and only then changes the tree or the image. Differences are counted as output lines that
// start with "error:".
class VerifyTest : public VdriveTest {
protected:
    void SetUp() override {
        VdriveTest::SetUp();
        ASSERT_EQ(0, vdrive({"init", "CD-RW"}).status);
        ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
        // The big file is 2 MiB plus 77 bytes, so it fills 1024 blocks of 2048 bytes and ends 77
        // bytes into the next one.
        dir_ = makeTree("data", {{"readme", "hello\n"},
                                 {"sub/deeper/big.bin", noise(2 * 1024 * 1024 + 77, 11)},
                                 {"Mixed Case Name.txt", "mixed\n"},
                                 {".hidden", "hidden\n"},
                                 {"many.dots.in.name.txt", "dots\n"}});
    }

    // A failing ASSERT leaves only burn(); the calling test goes on after it.
    void burn(const std::vector<std::string>& mkisofsOptions) {
        image_ = makeImage(dir_, "data.iso", mkisofsOptions);
        Result r = run({"cdrecord-dummy", "dev=0,0,0", "gracetime=2", "-data", image_});
        ASSERT_EQ(0, r.status) << r.out;
    }

    static int errorLines(const Result& r) {
        int n = 0;
        // rfind with position 0 can match only at the start of the line, so "error:" further along
        // is not counted.
        for (const std::string& line : r.lines()) n += line.rfind("error:", 0) == 0;
        return n;
    }

    std::string dir_, image_;
};

TEST_F(VerifyTest, DirectoryMatchesItsDiscWithEveryNameMapping) {
    // Rock Ridge names, Joliet names, and plain ISO 9660 names.
    const std::vector<std::vector<std::string>> variants = {{}, {"-rational-rock"}, {"-joliet"}};
    for (const auto& variant : variants) {
        // The previous round has written to its disc, so each variant gets a newly inserted one.
        ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
        std::vector<std::string> options = {"-full-iso9660-filenames"};
        options.insert(options.end(), variant.begin(), variant.end());
        std::string image = work_ + "/plain.iso";
        std::vector<std::string> argv = {"mkisofs", "-quiet", "-o", image};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(".");
        ASSERT_EQ(0, run(argv, -1, dir_).status);
        ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,0,0", "gracetime=2", "-data", image}).status);
        Result v = run({"Tarvexcheck", "maxSpeed=16", dir_, "/dev/scd0"});
        EXPECT_EQ(0, v.status) << (variant.empty() ? "plain" : variant[0]) << "\n" << v.out;
        EXPECT_EQ(0, errorLines(v));
        int mb = -1, second = -1;
        // sscanf stores the first number before it looks at " MB", so the last line that begins
        // with an integer decides mb; -1 means there was none.
        for (const std::string& line : v.lines()) sscanf(line.c_str(), "%d MB, %d", &mb, &second);
        EXPECT_EQ(2, mb) << v.out;
    }
}

TEST_F(VerifyTest, EveryDifferenceIsOneErrorLine) {
    burn({"-rational-rock"});
    // "hellO" first differs at offset 4, counted from 0, and the length stays 6 bytes, so only
    // comparing contents can find it.
    writeFile(dir_ + "/readme", "hellO\n");                            // same size, other content
    writeFile(dir_ + "/sub/new.txt", "not on the disc\n");             // missing
    writeFile(dir_ + "/Mixed Case Name.txt", "longer than before\n");  // other size
    Result v = run({"Tarvexcheck", dir_, "/dev/scd0"});
    EXPECT_NE(0, v.status);
    EXPECT_EQ(3, errorLines(v)) << v.out;
    EXPECT_TRUE(v.has("error: readme: content differs at byte 4")) << v.out;
    EXPECT_TRUE(v.has("error: sub/new.txt: missing on the medium")) << v.out;
}

TEST_F(VerifyTest, ImageFileIsComparedByteForByte) {
    burn({"-rational-rock"});
    Result same = run({"Tarvexcheck", image_, "/dev/scd0"});
    EXPECT_EQ(0, same.status) << same.out;

    std::string bytes = readFile(image_);
    // Byte 204805 lies in block 100, and XOR with a nonzero value is sure to change it, so exactly
    // one block differs.
    bytes[100 * 2048 + 5] ^= 0x55;
    std::string changed = work_ + "/changed.iso";
    writeFile(changed, bytes);
    Result differs = run({"Tarvexcheck", changed, "/dev/scd0"});
    EXPECT_NE(0, differs.status);
    ASSERT_FALSE(differs.lines().empty());
    // The last line is the one the server reports for an image.
    EXPECT_EQ(0u, differs.lines().back().rfind("error: 1 of ", 0)) << differs.out;
    EXPECT_TRUE(differs.has("error: blocks 100-100 differ"));

    std::string longer = work_ + "/longer.iso";
    // The longer file starts with the whole image, so only the 4096 extra bytes can cause the
    // failure.
    writeFile(longer, readFile(image_) + std::string(4096, 'x'));
    EXPECT_NE(0, run({"Tarvexcheck", longer, "/dev/scd0"}).status);
}

TEST_F(VerifyTest, ReadIsoHeaderPrintsThePreparer) {
    burn({"-rational-rock", "-p", "Key: secret, Tarvexd Plus 20031117b"});
    Result r = run({"Tarvexcheck", "-readISOHeader", "0", "/dev/scd0"});
    EXPECT_EQ(0, r.status) << r.out;
    // The newlines on both sides make this a whole-line match, so the blanks that pad the field in
    // ISO 9660 must not be printed.
    EXPECT_TRUE(r.has("\npreparer ID = Key: secret, Tarvexd Plus 20031117b\n")) << r.out;
    // An image file can be read the same way.
    EXPECT_TRUE(
        run({"Tarvexcheck", "-readISOHeader", "0", image_}).has("preparer ID = Key: secret"));
    Result wrongBlock = run({"Tarvexcheck", "-readISOHeader", "5", "/dev/scd0"});
    EXPECT_NE(0, wrongBlock.status);
    EXPECT_TRUE(wrongBlock.has("error:"));
}

TEST_F(VerifyTest, NothingToCompareIsAnError) {
    // Nothing was burned, so the disc from SetUp is still blank here.
    Result blank = run({"Tarvexcheck", dir_, "/dev/scd0"});
    EXPECT_NE(0, blank.status);
    EXPECT_TRUE(blank.has("error:"));
    ASSERT_EQ(0, vdrive({"eject", "0"}).status);
    EXPECT_NE(0, run({"Tarvexcheck", dir_, "/dev/scd0"}).status);
    EXPECT_NE(0, run({"Tarvexcheck", dir_, "/dev/scd3"}).status);
}

}  // namespace
}  // namespace vdtest
