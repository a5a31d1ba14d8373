// Drives and media as the management command and the inspection commands
// of the recorder stand-in show them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VdriveHarness.h"

namespace vdtest {
namespace {

// Three drives without media: 0 writes CDs, 1 writes DVDs and 2 only reads. The number is also the
// target in the address, so drive 1 is 0,1,0 or /dev/scd1.
class DriveStateTest : public VdriveTest {
protected:
    void SetUp() override {
        VdriveTest::SetUp();
        ASSERT_EQ(0, vdrive({"init", "CD-RW", "DVD+RW", "CD-ROM"}).status);
    }

    // TEST UNIT READY as the server's medium probe sees it.
    struct Probe {
        // code and qual stay at -1 when the drive gave no sense data for the probe.
        bool ready = false;
        int code = -1, qual = -1;
    };
    // The verbose output is a sequence of commands, each followed by its result. The loop
    // remembers the last command byte and takes a result only if that byte was 0, TEST UNIT READY.
    // A "CDB: 00" followed by "Sense Code: 0x3A Qual 0x01" gives code 0x3A and qual 1.
    Probe probe(const std::string& dev) {
        Result r = run({"cdrecord-dummy", "dev=" + dev, "-inq", "-V"});
        // The inquiry itself must succeed even with an empty or open tray; only the probe result
        // differs.
        EXPECT_EQ(0, r.status) << r.out;
        Probe p;
        int opcode = -1;
        for (const std::string& line : r.lines()) {
            unsigned op, code, qual;
            // %x stops after the first byte, which is the operation code. Without it, the success
            // of the inquiry would pass for a ready medium.
            if (sscanf(line.c_str(), "CDB: %x", &op) == 1)
                opcode = static_cast<int>(op);
            else if (opcode == 0 && line.rfind("cmd finished", 0) == 0)
                p.ready = true;
            else if (opcode == 0 &&
                     sscanf(line.c_str(), "Sense Code: %x Qual %x", &code, &qual) == 2) {
                p.code = static_cast<int>(code);
                p.qual = static_cast<int>(qual);
            }
        }
        return p;
    }
};

TEST_F(DriveStateTest, ScanbusListsEveryDriveWithAddressVendorAndProduct) {
    Result r = run({"cdrecord-dummy", "-scanbus"});
    ASSERT_EQ(0, r.status);
    std::vector<std::string> drives;
    for (const std::string& line : r.lines()) {
        // Lines without a device type, such as headings, carry no drive and are passed over.
        if (line.find("CD-ROM") == std::string::npos && line.find("WORM") == std::string::npos)
            continue;
        int bus, target, lun;
        ASSERT_EQ(3, sscanf(line.c_str(), " %d,%d,%d", &bus, &target, &lun)) << line;
        // Vendor and product are the first two quoted fields.
        size_t q1 = line.find('\''), q2 = line.find('\'', q1 + 1), q3 = line.find('\'', q2 + 1),
               q4 = line.find('\'', q3 + 1);
        // One check covers all four quotes: once a search finds nothing, the last one cannot be
        // relied on to find a fourth quote in the line.
        ASSERT_NE(std::string::npos, q4) << line;
        drives.push_back(std::to_string(bus) + "," + std::to_string(target) + "," +
                         std::to_string(lun) + " " + line.substr(q1 + 1, q2 - q1 - 1) + "|" +
                         line.substr(q3 + 1, q4 - q3 - 1));
    }
    // Checked before the entries are used by index.
    ASSERT_EQ(3u, drives.size()) << r.out;
    // SCSI pads the vendor to 8 and the product to 16 characters, and the output keeps the blanks
    // inside the quotes.
    EXPECT_EQ("0,0,0 VDRIVE  |CD-RW VD-4824   ", drives[0]);
    EXPECT_EQ("0,1,0 VDRIVE  |DVD+RW VD-8X    ", drives[1]);
    EXPECT_EQ("0,2,0 VDRIVE  |CD-ROM VD-52X   ", drives[2]);
}

TEST_F(DriveStateTest, InquiryGivesQuotedIdentificationForEveryDeviceName) {
    // An address, two device names and a bare number must all lead to the same drive.
    for (const std::string dev : {"0,1,0", "/dev/scd1", "/dev/sr1", "1"}) {
        Result r = run({"cdrecord-dummy", "dev=" + dev, "-inq"});
        ASSERT_EQ(0, r.status) << dev << r.out;
        std::string ident;
        for (const std::string& line : r.lines()) {
            if (line.rfind("Vendor_info", 0) != 0 && line.rfind("Identifikation", 0) != 0 &&
                line.rfind("Revision", 0) != 0)
                continue;
            // Takes the text between the first pair of quotes. Its padding is cut off below, so
            // the three fields join with single blanks to "VDRIVE DVD+RW VD-8X 1.00".
            std::string field = line.substr(line.find('\'') + 1);
            field = field.substr(0, field.find('\''));
            while (!field.empty() && field.back() == ' ') field.pop_back();
            ident += (ident.empty() ? "" : " ") + field;
        }
        EXPECT_EQ("VDRIVE DVD+RW VD-8X 1.00", ident) << dev;
    }
    // There are three drives, so target 5 does not exist.
    Result unknown = run({"cdrecord-dummy", "dev=0,5,0", "-inq"});
    EXPECT_NE(0, unknown.status);
}

TEST_F(DriveStateTest, TestUnitReadyFollowsTrayAndMedium) {
    Probe empty = probe("0,0,0");
    EXPECT_FALSE(empty.ready);
    // 0x3A is the SCSI code for "medium not present"; the qualifier tells a closed tray (1) from
    // an open one (2).
    EXPECT_EQ(0x3A, empty.code);
    EXPECT_EQ(0x01, empty.qual);  // tray closed

    ASSERT_EQ(0, vdrive({"insert", "0", "CD-R"}).status);
    EXPECT_TRUE(probe("0,0,0").ready);

    // The recorder's -eject only opens the tray. The CD-R stays in it, as the status shows,
    // although the drive reports no medium.
    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status);
    Probe open = probe("0,0,0");
    EXPECT_FALSE(open.ready);
    EXPECT_EQ(0x3A, open.code);
    EXPECT_EQ(0x02, open.qual);  // tray open
    EXPECT_TRUE(vdrive({"status", "0"}).has("tray open, medium CD-R"));

    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,0,0", "-load"}).status);
    EXPECT_TRUE(probe("0,0,0").ready);

    // The management command's eject takes the medium out as well, so loading would find nothing.
    ASSERT_EQ(0, vdrive({"eject", "0"}).status);
    EXPECT_TRUE(vdrive({"status", "0"}).has("tray open, no medium"));
}

TEST_F(DriveStateTest, AtipReportsErasabilityManufacturerAndBlocks) {
    struct Case {
        const char* type;
        const char* erasable;
        int manufacturer;
    } cases[] = {{"CD-R", "Is not erasable", 3},
                 {"CD-RW", "Is erasable", 11},
                 {"DVD+RW", "Is erasable", -1}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, vdrive({"insert", "1", c.type}).status);
        Result r = run({"cdrecord-dummy", "dev=0,1,0", "-atip"});
        ASSERT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(r.has(c.erasable)) << c.type << r.out;
        // -2 means that no such line was seen, since -1 is a real answer, expected for the DVD.
        int index = -2;
        // Starting at 0 makes the check for a positive total fail if the line is missing.
        long total = 0, current = 0, remaining = 0;
        for (const std::string& line : r.lines()) {
            // The server reads the index from the start of the line.
            sscanf(line.c_str(), "Manuf. index: %d", &index);
            sscanf(line.c_str(), "Blocks total: %ld Blocks current: %ld Blocks remaining: %ld",
                   &total, &current, &remaining);
        }
        EXPECT_EQ(c.manufacturer, index) << c.type;
        EXPECT_GT(total, 0);
        EXPECT_EQ(total, current) << "a blank medium is free from its first block";
    }
    ASSERT_EQ(0, vdrive({"eject", "1"}).status);
    Result none = run({"cdrecord-dummy", "dev=0,1,0", "-atip"});
    EXPECT_NE(0, none.status);
    EXPECT_TRUE(none.has("medium not present"));
}

TEST_F(DriveStateTest, InsertedImageIsFirstSessionOfThePressedDisc) {
    std::string dir = makeTree("master", {{"a.txt", "alpha\n"}});
    std::string image = makeImage(dir, "master.iso");
    // The image becomes the content of the disc, so the drive shows a finished track without any
    // write.
    ASSERT_EQ(0, vdrive({"insert", "2", "CD-ROM", "image=" + image}).status);
    Result toc = run({"cdrecord-dummy", "dev=0,2,0", "-toc"});
    ASSERT_EQ(0, toc.status) << toc.out;
    int tracks = 0;
    for (const std::string& line : toc.lines()) {
        int track, lba;
        // The lead-out has no track number and is not counted; its presence is checked separately.
        if (sscanf(line.c_str(), "track: %d lba: %d", &track, &lba) == 2) {
            ++tracks;
            EXPECT_EQ(0, lba);
        }
    }
    EXPECT_EQ(1, tracks);
    EXPECT_TRUE(toc.has("track:lout"));
    std::string out = work_ + "/out.iso";
    ASSERT_EQ(0, vdrive({"image", "2", out}).status);
    // The disc gives back the image byte for byte, with nothing added at the end.
    EXPECT_EQ(readFile(image), readFile(out));
    // A pressed disc takes no further session.
    EXPECT_NE(0, run({"cdrecord-dummy", "dev=0,2,0", "-msinfo"}).status);
}

TEST_F(DriveStateTest, AutoloadReplacesTheEjectedMediumByABlankOne) {
    std::string dir = makeTree("d", {{"f", noise(5000, 1)}});
    std::string image = makeImage(dir, "d.iso");
    ASSERT_EQ(0, vdrive({"insert", "0", "CD-R", "image=" + image}).status);
    // From now on an ejected disc is replaced by a blank CD-RW and the tray closes again, so the
    // drive never shows the open state.
    ASSERT_EQ(0, vdrive({"autoload", "all", "on", "CD-RW"}).status);
    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status);
    Result status = vdrive({"status", "0"});
    EXPECT_TRUE(status.has("tray closed, medium CD-RW")) << status.out;
    EXPECT_TRUE(status.has("blank")) << status.out;
    std::string out = work_ + "/removed.iso";
    // "removed" asks for the medium that was taken out rather than the one now in the drive. The
    // written CD-R must survive the exchange.
    ASSERT_EQ(0, vdrive({"image", "0", out, "removed"}).status);
    EXPECT_EQ(readFile(image), readFile(out));

    // A reader keeps its master disc.
    ASSERT_EQ(0, vdrive({"insert", "2", "CD-ROM", "image=" + image}).status);
    // The setting covers all drives, but a blank disc would be of no use in a reader, so the
    // CD-ROM comes back.
    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,2,0", "-eject"}).status);
    EXPECT_TRUE(vdrive({"status", "2"}).has("tray closed, medium CD-ROM"));
    // Without a type the blank is of the type taken out.
    ASSERT_EQ(0, vdrive({"autoload", "all", "on"}).status);
    ASSERT_EQ(0, vdrive({"insert", "1", "DVD+RW"}).status);
    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,1,0", "-eject"}).status);
    EXPECT_TRUE(vdrive({"status", "1"}).has("tray closed, medium DVD+RW"));

    ASSERT_EQ(0, vdrive({"autoload", "0", "off"}).status);
    ASSERT_EQ(0, run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status);
    // The medium is the blank CD-RW loaded at the first eject above; with autoload off it stays in
    // the open tray.
    EXPECT_TRUE(vdrive({"status", "0"}).has("tray open, medium CD-RW"));
}

TEST_F(DriveStateTest, VersionAndHelpSatisfyTheStartUpChecks) {
    Result version = run({"cdrecord-dummy", "-version"});
    ASSERT_EQ(0, version.status);
    // The width of 63 in the pattern leaves room for the terminating zero.
    char a[64], b[64];
    // at(0) throws when there is no output, which fails the test instead of reading past the end.
    EXPECT_EQ(2, sscanf(version.lines().at(0).c_str(), "%63s %63s", a, b));
    EXPECT_TRUE(run({"cdrecord-dummy", "-help"}).has("gracetime=#"));
    Result grow = run({"growisofs-dummy", "-version"});
    int major = 0, minor = 0;
    ASSERT_EQ(0, grow.lines().at(0).rfind("growisofs ", 0));
    // Skips the 10 characters of "growisofs " that the line before has just checked.
    ASSERT_EQ(2, sscanf(grow.lines().at(0).c_str() + 10, "%d.%d", &major, &minor));
    // Compared as two numbers, because 5.9 is older than 5.10 although it would be larger as a
    // decimal.
    EXPECT_TRUE(major > 5 || (major == 5 && minor >= 10));
    // The start-up checks refuse a recorder program that mentions a
    // resource manager patch anywhere in its file.
    EXPECT_EQ(std::string::npos, readFile(bin("cdrecord-dummy")).find("resmgr"));
    EXPECT_TRUE(vdrive({"help"}).has("vdrive fault N"));
}

TEST_F(DriveStateTest, GateAndSchedulerPrograms) {
    Result list = run({"Tarvexgate", "-listIDEDevices"});
    EXPECT_EQ(0, list.status);
    EXPECT_TRUE(list.has("scd0 cdrom vdrive"));
    EXPECT_EQ(0, run({"Tarvexgate", "-prepareDevice", "dev=/dev/scd1", "uid=1000"}).status);
    // No drive answers to scd7, so the gate must refuse to prepare it.
    EXPECT_NE(0, run({"Tarvexgate", "-prepareDevice", "dev=/dev/scd7", "uid=1000"}).status);
    EXPECT_NE(0, run({"setScheduler", "not-a-pid", "RR", "97"}).status);
    // Uses the test's own process and the normal policy, a change that needs no special rights.
    EXPECT_EQ(0, run({"setScheduler", std::to_string(getpid()), "OTHER", "0"}).status);
}

TEST_F(DriveStateTest, BadRequestsAreRefused) {
    EXPECT_NE(0, vdrive({"init", "FLOPPY"}).status);
    EXPECT_NE(0, vdrive({"insert", "0", "BLU-RAY"}).status);
    // Valid drive numbers here are 0 to 2.
    EXPECT_NE(0, vdrive({"insert", "9", "CD-R"}).status);
    // "zz" is not a number in any base the sense bytes could be given in.
    EXPECT_NE(0, vdrive({"fault", "0", "sense", "zz", "0", "0", "x"}).status);
    EXPECT_NE(0, vdrive({"speed", "fast"}).status);
    Result unset = run({"cdrecord-dummy", "-scanbus"}, -1, "", {"VDRIVE_DIR="});
    EXPECT_NE(0, unset.status);
    // A relative state directory would depend on where each program is started, so the different
    // programs could miss each other's drives. The message has to say that the path must be
    // absolute.
    Result relative = run({"cdrecord-dummy", "-scanbus"}, -1, "", {"VDRIVE_DIR=state"});
    EXPECT_NE(0, relative.status);
    EXPECT_TRUE(relative.has("absolute")) << relative.out;
}

}  // namespace
}  // namespace vdtest
