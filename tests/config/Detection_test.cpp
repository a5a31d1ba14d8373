// Writer and reader detection: the parsers of "cdrecord -scanbus" and
// "cdrecord -inq" output, the speed and media rules, and whole scans run
// against stand-in and virtual drives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/DetectionFixture.h"
#include "config/WriterInfo.h"

namespace {

// One line of scan output with what the parser should make of it. For a rejected line the three
// strings are placeholders that are not compared.
struct ScanLineCase {
    const char* line;
    bool accepted;
    const char* address;
    const char* name;
    const char* identification;
};

// The item name is "device." plus vendor and model with blanks and equals signs taken out, so 'A=B
// ' and 'X Y' give device.ABXY. The identification keeps both fields with their padding and puts
// one blank between them, which is why "ACME    " is followed by five blanks in all. The revision
// appears in neither.
TEST(WriterInfoTest, ParsesScanLines) {
    const ScanLineCase cases[] = {
        {"\t0,1,0\t  1) 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM", true, "0,1,0",
         "device.ACMECD-RW4012A", "ACME     CD-RW 4012A     "},
        {"  1,12,3  5) 'A=B ' 'X Y' 'r' Removable CD-ROM", true, "1,12,3", "device.ABXY",
         "A=B  X Y"},
        // A line cut after the vendor still names the drive.
        {"\t0,5,0\t  5) 'ODD'", true, "0,5,0", "device.ODD", "ODD"},
        {"\t0,4,0\t  4) *", false, "", "", ""},
        {"scsibus0:", false, "", "", ""},
        {"x0,1,0 'A' 'B' CD-ROM", false, "", "", ""},
    };
    for (const ScanLineCase& c : cases) {
        String address(""), name(""), identification("");
        EXPECT_EQ(WriterInfo::parseScanLine(c.line, address, name, identification), c.accepted)
            << c.line;
        // After a rejection the output strings are unspecified as far as this test goes, so only
        // the return value counts.
        if (!c.accepted) continue;
        EXPECT_STREQ(address.cString(), c.address) << c.line;
        EXPECT_STREQ(name.cString(), c.name) << c.line;
        EXPECT_STREQ(identification.cString(), c.identification) << c.line;
    }
}

// The device type at the end of the line decides, not the quoted fields: the Disk line has the
// same vendor and model as the accepted ones. An empty address, shown as a star, is no drive
// either.
TEST(WriterInfoTest, DriveLinesNameACdRomOrWorm) {
    EXPECT_TRUE(WriterInfo::isDriveLine("\t0,0,0\t  0) 'A' 'B' 'C' Removable CD-ROM"));
    EXPECT_TRUE(WriterInfo::isDriveLine("\t0,0,0\t  0) 'A' 'B' 'C' Removable WORM"));
    EXPECT_FALSE(WriterInfo::isDriveLine("\t0,0,0\t  0) 'A' 'B' 'C' Disk"));
    EXPECT_FALSE(WriterInfo::isDriveLine("\t0,1,0\t  1) *"));
}

// Unlike the scan parser, the inquiry parser drops the padding inside each field and includes the
// revision. Only the three known labels at the very start of a line count, so an indented
// Vendor_info and a quoted Device type both leave the result empty.
TEST(WriterInfoTest, CollectsInquiryFields) {
    struct Case {
        std::vector<const char*> lines;
        const char* identification;
    } cases[] = {
        {{"Device type    : Removable CD-ROM", "Vendor_info    : 'ACME    '",
          "Identifikation : 'CD-RW 4012A     '", "Revision       : '1.0 '",
          "Device seems to be: Generic mmc CD-RW."},
         "ACME CD-RW 4012A 1.0"},
        // Fields that are empty or only a quote add nothing; an unclosed
        // field runs to the end of the line.
        {{"Vendor_info    : '", "Identifikation : '    '", "Revision       : 'abc"}, "abc"},
        {{" Vendor_info    : 'indented'", "Device type    : 'x'"}, ""},
    };
    for (const Case& c : cases) {
        String result("");
        // The same string passes through all lines of a case, because the blank between fields
        // depends on what is already there. In the second case two fields add nothing, so "abc"
        // arrives without a leading blank.
        for (const char* line : c.lines) WriterInfo::appendInquiryField(line, result);
        EXPECT_STREQ(result.cString(), c.identification) << c.lines[0];
    }
}

// The speeds are guessed from words in the identification alone. The CDROM row shows that a drive
// named as a reader gets no writing speeds even with RW in its name, while LTR and CD-Writer mark
// a writer without it. DVD speeds go only to the matching family, plus or minus, and vanish when
// DVD support is off.
TEST(WriterInfoTest, DefaultSpeedsFollowTheIdentification) {
    struct Case {
        const char* identification;
        bool dvdSupport;
        int speeds[WriterInfo::speedTypes];  // -1: no default
    } cases[] = {
        {"ACME     CD-RW 4012A     ", true, {16, 8, 4, -1, -1, -1, -1, -1}},
        {"PLAIN    CD-ROM 52X      ", true, {16, -1, -1, -1, -1, -1, -1, -1}},
        {"PLAIN    CDROM RW", true, {16, -1, -1, -1, -1, -1, -1, -1}},
        {"LITEON   LTR-52327S", true, {16, 8, 4, -1, -1, -1, -1, -1}},
        {"HP       CD-Writer+ 9100", true, {16, 8, 4, -1, -1, -1, -1, -1}},
        {"BURNCO   DVD+RW DW-100", true, {16, 8, 4, -1, -1, -1, 2, 2}},
        {"BURNCO   DVD+RW DW-100", false, {16, 8, 4, -1, -1, -1, -1, -1}},
        {"BURNCO   DVD-RW DR-200", true, {16, 8, 4, -1, 2, 2, -1, -1}},
        {"TOSHIBA  DVD-ROM SD-M1612", true, {16, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases)
        for (int type = 0; type < WriterInfo::speedTypes; type++)
            EXPECT_EQ(WriterInfo::defaultSpeed(c.identification, type, c.dvdSupport),
                      c.speeds[type])
                << c.identification << " " << WriterInfo::speedTypeName(type);
}

// A type is listed when its speed is above zero, but reading speeds do not count: the 16 at index
// 0 and the 8 at index 3 leave the list at "-". In the second row only the 1 at index 4 adds an
// entry, DVD-R.
TEST(WriterInfoTest, MediaListNamesTheWritableTypes) {
    struct Case {
        int speeds[WriterInfo::speedTypes];
        const char* mediaList;
    } cases[] = {
        {{16, 8, 4, 0, 0, 0, 2, 2}, "CD-R, CD-RW, DVD+R, DVD+RW"},
        {{16, 0, 0, 8, 1, 0, 0, 0}, "DVD-R"},
        {{16, 0, 0, 8, 0, 0, 0, 0}, "-"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "-"},
    };
    for (const Case& c : cases) {
        WriterInfo w;
        for (int t = 0; t < WriterInfo::speedTypes; t++) w.speeds[t] = c.speeds[t];
        // The list is derived from the speeds and is not kept in step by itself, so it has to be
        // rebuilt after they are set.
        w.updateMediaList();
        EXPECT_STREQ(w.mediaList.cString(), c.mediaList);
    }
}

// ---- Whole scans against a stand-in cdrecord -----------------------------

const char* const scanOutput =
    "Cdrecord-Clone 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 J. Schilling\n"
    "scsibus0:\n"
    "\t0,0,0\t  0) 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM\n"
    "\t0,1,0\t  1) 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM\n"
    "\t0,2,0\t  2) 'PLAIN   ' 'CD-ROM 52X      ' '2.0 ' Removable CD-ROM\n"
    "\t0,3,0\t  3) 'BURNCO  ' 'DVD+RW DW-100   ' '1.1 ' Removable CD-ROM\n"
    "\t0,4,0\t  4) 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM\n"
    "\t0,5,0\t  5) *\n";

// Runs real scans through config with a shell script or the virtual drives in place of the
// hardware. A test calls startConfig first, because that rebuilds config from a file that knows
// nothing of the script, and only then standInCdrecord and scanWriters.
class ScanTest : public DetectionFixture {
protected:
    // A cdrecord that reports the drives of output and an inquiry of drive
    // 0,0,0; it exits with scanResult after the scan.
    void standInCdrecord(const std::string& output, int scanResult = 0) {
        // The script chooses its answer by the first argument alone, so both the scan option and
        // dev= must come first on the command line. The quoted EOF keeps the shell from expanding
        // anything in the drive lines. An inquiry of any address but 0,0,0 exits with 2, which the
        // inquiry test uses as its failure.
        std::string path = script("cdrecord-dummy",
                                  "case \"$1\" in\n"
                                  "-scanbus) cat <<'EOF'\n" + output + "EOF\n"
                                  "  exit " + std::to_string(scanResult) + ";;\n"
                                  "dev=0,0,0) cat <<'EOF'\n"
                                  "Device type    : Removable CD-ROM\n"
                                  "Vendor_info    : 'ACME    '\n"
                                  "Identifikation : 'CD-RW 4012A     '\n"
                                  "Revision       : '1.0 '\n"
                                  "EOF\n"
                                  "  exit 0;;\n"
                                  "*) echo \"unknown drive $1\"; exit 2;;\n"
                                  "esac\n");
        config.setItemFromText("cdrecordSimulationPath", path.c_str());
    }

    // This is a reference into the global table, so it shows the new contents after another scan.
    // The index is not checked here; tests assert writerCount before they rely on it.
    const WriterInfo& writer(int i) { return config.writers[i]; }

    // Creates virtual drives of the given kinds in the test directory and
    // points VDRIVE_DIR at them; false when the virtual drives are not built.
    bool virtualDrives(const std::string& kinds) {
        struct stat st;
        // Both programs are needed: one creates the drives, the other scans them. The caller skips
        // the test when either is absent.
        if (stat((bin + "/vdrive").c_str(), &st) != 0 ||
            stat((bin + "/cdrecord-dummy").c_str(), &st) != 0)
            return false;
        // The variable goes into the environment because both the init command below and the scan
        // started later by config inherit it. The tests remove it again after their last scan or
        // inquiry.
        setenv("VDRIVE_DIR", (dir + "/vdrive").c_str(), 1);
        // The program path is quoted against blanks, but kinds is left bare so that the shell
        // splits it into one argument per drive.
        std::string init = "'" + bin + "/vdrive' init " + kinds + " >/dev/null 2>&1";
        // An EXPECT is used since the ASSERT macros return without a value and cannot stand in a
        // function returning bool.
        EXPECT_EQ(system(init.c_str()), 0) << init;
        return true;
    }

    // The directory of the built programs, supplied as a macro by the build.
    const std::string bin = TARVEX_BIN_DIR;
};

// Numbers are given per model in scan order: the ACME drives at 0, 1 and 4 become -1, -2 and -3,
// and a model found once still gets -1. The starred sixth address takes no table entry, hence five
// writers.
TEST_F(ScanTest, NamesIdenticalDrivesInScanOrderAndFillsTheTable) {
    startConfig();
    standInCdrecord(scanOutput);
    config.scanWriters();

    ASSERT_EQ(config.writerCount, 5);
    EXPECT_STREQ(writer(0).configName.cString(), "device.ACMECD-RW4012A-1");
    EXPECT_STREQ(writer(1).configName.cString(), "device.ACMECD-RW4012A-2");
    EXPECT_STREQ(writer(2).configName.cString(), "device.PLAINCD-ROM52X-1");
    EXPECT_STREQ(writer(3).configName.cString(), "device.BURNCODVD+RWDW-100-1");
    EXPECT_STREQ(writer(4).configName.cString(), "device.ACMECD-RW4012A-3");
    EXPECT_STREQ(writer(1).address.cString(), "0,1,0");
    EXPECT_STREQ(writer(0).identification.cString(), "ACME     CD-RW 4012A     ");

    EXPECT_STREQ(writer(0).mediaList.cString(), "CD-R, CD-RW");
    EXPECT_EQ(writer(0).speeds[WriterInfo::CD], 16);
    EXPECT_EQ(writer(0).speeds[WriterInfo::CDR], 8);
    EXPECT_EQ(writer(0).speeds[WriterInfo::CDRW], 4);
    EXPECT_STREQ(writer(3).mediaList.cString(), "CD-R, CD-RW, DVD+R, DVD+RW");

    // The reader only reads.
    EXPECT_STREQ(writer(2).mediaList.cString(), "-");
    // Types without a default, -1 in defaultSpeed, are stored in the table as 0.
    const int readerSpeeds[] = {16, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t < WriterInfo::speedTypes; t++)
        EXPECT_EQ(writer(2).speeds[t], readerSpeeds[t]) << WriterInfo::speedTypeName(t);
    EXPECT_TRUE(config.cdReaderFound);
    // The maximum is the 8 of the CD-R writers; the reading speed of 16 does not raise it.
    EXPECT_EQ(config.getMaxSpeed(), 8);

    // Every speed is an item the editor can change.
    EXPECT_EQ(config.getActiveInt("device.PLAINCD-ROM52X-1.CD"), 16);
    EXPECT_EQ(config.getActiveInt("device.PLAINCD-ROM52X-1.DVD+RW"), 0);

    // The device and image files follow the table index. Two device names are accepted because the
    // name may differ from one host to another.
    for (int i = 0; i < config.writerCount; i++) {
        std::string device = writer(i).deviceFile.cString();
        EXPECT_TRUE(device == "/dev/scd" + std::to_string(i) || device == "/dev/sr" + std::to_string(i))
            << device;
        EXPECT_EQ(std::string(writer(i).imageFile.cString()),
                  dir + "/spool/cdimage" + std::to_string(i) + ".iso");
    }
}

// The lines name drives by their numbered names, which exist only once a scan has assigned them,
// so the values must survive from the file until then. A speed of 0 switches a type off: the
// second ACME drive loses CD-RW from its list.
TEST_F(ScanTest, DeviceLinesOverrideTheDetectedSpeeds) {
    startConfig("device.ACMECD-RW4012A-1.CD-R = 12\n"
                "device.ACMECD-RW4012A-2.CD-RW = 0\n"
                "device.PLAINCD-ROM52X-1.CD = 40\n");
    standInCdrecord(scanOutput);
    config.scanWriters();

    EXPECT_EQ(writer(0).speeds[WriterInfo::CDR], 12);
    // The reader's CD speed of 40 is larger but is no writing speed, so 12 wins.
    EXPECT_EQ(config.getMaxSpeed(), 12);
    EXPECT_STREQ(writer(1).mediaList.cString(), "CD-R");
    EXPECT_EQ(writer(2).speeds[WriterInfo::CD], 40);
    // A second scan (every reload) keeps the values of the items.
    config.scanWriters();
    EXPECT_EQ(writer(0).speeds[WriterInfo::CDR], 12);
    EXPECT_EQ(config.writerCount, 5);
}

// Switching DVD support off removes the guessed defaults, not the types themselves. DVD+R gets its
// 4 from the device line, while DVD+RW has no line and falls to 0.
TEST_F(ScanTest, WithoutDvdSupportDvdSpeedsComeOnlyFromDeviceLines) {
    startConfig("DVDSupport = off\n"
                "device.BURNCODVD+RWDW-100-1.DVD+R = 4\n");
    standInCdrecord(scanOutput);
    config.scanWriters();

    EXPECT_EQ(writer(3).speeds[WriterInfo::DVDPR], 4);
    EXPECT_EQ(writer(3).speeds[WriterInfo::DVDPRW], 0);
    EXPECT_STREQ(writer(3).mediaList.cString(), "CD-R, CD-RW, DVD+R");
}

// Three different failures: a scan that works but finds no drive, one that lists drives but exits
// with 1, and a program that does not exist. The last two give the same message.
TEST_F(ScanTest, ScanFailuresAreReported) {
    startConfig();
    standInCdrecord("scsibus0:\n\t0,0,0\t  0) *\n");
    EXPECT_EQ(failureOf([] { config.scanWriters(); }), "Cannot autodetect a writer.");
    EXPECT_EQ(config.writerCount, 0);
    // With an empty table the maximum speed is still 1, never 0.
    EXPECT_EQ(config.getMaxSpeed(), 1);

    // The output is the good one here, so only the exit status can cause the failure.
    standInCdrecord(scanOutput, 1);
    EXPECT_EQ(failureOf([] { config.scanWriters(); }), "Error running \"cdrecord -scanbus\"");

    config.setItemFromText("cdrecordSimulationPath", (dir + "/bin/missing").c_str());
    EXPECT_EQ(failureOf([] { config.scanWriters(); }), "Error running \"cdrecord -scanbus\"");
}

// The second scan finds fewer drives than the first. Numbering starts afresh, and the entries past
// the new count are emptied, so nothing of the old drives remains at index 1.
TEST_F(ScanTest, AScanReplacesTheTableOfThePreviousOne) {
    startConfig();
    standInCdrecord(scanOutput);
    config.scanWriters();
    standInCdrecord("\t1,0,0\t  0) 'PLAIN   ' 'CD-ROM 52X      ' '2.0 ' Removable CD-ROM\n");
    config.scanWriters();

    ASSERT_EQ(config.writerCount, 1);
    EXPECT_STREQ(writer(0).configName.cString(), "device.PLAINCD-ROM52X-1");
    EXPECT_EQ(config.getMaxSpeed(), 1);
    EXPECT_STREQ(writer(1).configName.cString(), "");
    EXPECT_STREQ(writer(1).deviceFile.cString(), "");
}

// A successful inquiry puts the trimmed text with the revision in place of the padded scan text.
// The script refuses address 0,1,0, and the failed inquiry must leave the old identification as it
// was.
TEST_F(ScanTest, InquiryReplacesTheIdentification) {
    startConfig();
    standInCdrecord(scanOutput);
    config.scanWriters();

    config.inquireWriter(0);
    EXPECT_STREQ(writer(0).identification.cString(), "ACME CD-RW 4012A 1.0");
    EXPECT_EQ(failureOf([] { config.inquireWriter(1); }),
              "Error running cdrecord dev=0,1,0 -inq");
    EXPECT_STREQ(writer(1).identification.cString(), "ACME     CD-RW 4012A     ");
}

TEST_F(ScanTest, ATableFullOfSpeedItemsFailsCleanly) {
    // Every drive needs eight speed items; the item table runs out before
    // the writer table does.
    std::string many;
    // Thirty drives would need 30 * 8 = 240 speed items on top of the ordinary ones.
    for (int i = 0; i < 30; i++)
        many += "\t0," + std::to_string(i) + ",0\t  " + std::to_string(i) +
                ") 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM\n";
    startConfig();
    standInCdrecord(many);
    std::string message = failureOf([] { config.scanWriters(); });
    // Only part of the message is compared, so its other wording may change.
    EXPECT_NE(message.find("too many configuration items"), std::string::npos) << message;
    EXPECT_LE(config.writerCount, Config::maxWriters);
}

// ---- The virtual drives --------------------------------------------------

TEST_F(ScanTest, DetectsTheVirtualDrives) {
    if (!virtualDrives("CD-RW DVD+RW CD-ROM")) GTEST_SKIP() << "the virtual drives are not built";

    startConfig("cdrecordSimulationPath = " + bin + "/cdrecord-dummy\n");
    config.scanWriters();
    // The inquiry takes a table index, so the scan has to fill the table first.
    for (int i = 0; i < config.writerCount; i++) config.inquireWriter(i);
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and would pass
    // the variable on to later tests.
    unsetenv("VDRIVE_DIR");

    ASSERT_EQ(config.writerCount, 3);
    EXPECT_NE(std::string(writer(0).mediaList.cString()).find("CD-RW"), std::string::npos);
    EXPECT_NE(std::string(writer(1).mediaList.cString()).find("DVD+RW"), std::string::npos);
    EXPECT_STREQ(writer(2).mediaList.cString(), "-");
    EXPECT_TRUE(config.cdReaderFound);
    EXPECT_GE(config.getMaxSpeed(), 1);
    for (int i = 0; i < config.writerCount; i++)
        EXPECT_GT(writer(i).identification.length(), 0) << i;
}

// Only the second of two identical drives has a CD-R line, so the first keeps the default of 8 and
// the second gets 12. This shows that a line applies to one numbered drive and not to the model.
TEST_F(ScanTest, IdenticalVirtualDrivesAreNumberedAndDeviceLinesApply) {
    if (!virtualDrives("CD-RW CD-RW CD-ROM")) GTEST_SKIP() << "the virtual drives are not built";

    startConfig("cdrecordSimulationPath = " + bin + "/cdrecord-dummy\n"
                "device.VDRIVECD-RWVD-4824-2.CD-R = 12\n"
                "device.VDRIVECD-ROMVD-52X-1.CD = 32\n");
    config.scanWriters();
    unsetenv("VDRIVE_DIR");

    ASSERT_EQ(config.writerCount, 3);
    EXPECT_STREQ(writer(0).configName.cString(), "device.VDRIVECD-RWVD-4824-1");
    EXPECT_STREQ(writer(1).configName.cString(), "device.VDRIVECD-RWVD-4824-2");
    EXPECT_STREQ(writer(2).configName.cString(), "device.VDRIVECD-ROMVD-52X-1");
    EXPECT_EQ(writer(0).speeds[WriterInfo::CDR], 8);
    EXPECT_EQ(writer(1).speeds[WriterInfo::CDR], 12);
    EXPECT_EQ(config.getMaxSpeed(), 12);
    EXPECT_EQ(writer(2).speeds[WriterInfo::CD], 32);
    EXPECT_STREQ(writer(2).mediaList.cString(), "-");
    EXPECT_STREQ(writer(1).address.cString(), "0,1,0");
}

}  // namespace
