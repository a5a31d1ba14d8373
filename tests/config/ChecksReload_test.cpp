// The checks and the drive detection as a reload runs them, in simulation
// mode with stand-in tools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/Config.h"
#include "config/DetectionFixture.h"
#include "config/WriterInfo.h"

namespace {

// Answers by its first argument, and anything not listed exits with 1. The -help text goes to
// stderr. -scanbus lists two drives, and dev=* puts its own argument into the identification, so a
// test can tell which drive was asked.
const char* const standInCdrecord =
    "case \"$1\" in\n"
    "-version) echo 'Cdrecord-Clone 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 J. Schilling';;\n"
    "-help) echo 'Usage: cdrecord [options] track1...' >&2\n"
    "  printf '\\tgracetime=#\\tset the grace time before starting to write to #.\\n' >&2;;\n"
    "-scanbus) cat <<'EOF'\n"
    "scsibus0:\n"
    "\t0,0,0\t  0) 'ACME    ' 'CD-RW 4012A     ' '1.0 ' Removable CD-ROM\n"
    "\t0,1,0\t  1) 'PLAIN   ' 'CD-ROM 52X      ' '2.0 ' Removable CD-ROM\n"
    "EOF\n"
    ";;\n"
    "dev=*) echo \"Vendor_info    : 'VENDOR'\"; echo \"Identifikation : 'DRIVE $1'\";;\n"
    "*) exit 1;;\n"
    "esac\n";

// Each test first writes a configuration with instance(), then calls config.reload() and looks at
// the global config. The tests skip themselves without an installed mkisofs, because that program
// is used for real while the other tools are scripts.
class ReloadTest : public DetectionFixture {
protected:
    // A configuration that passes every check of a reload run by the
    // current user, or by nobody when a root test asks for an unprivileged
    // one (see asNobody).
    std::string instance(bool unprivileged, const std::string& extraLines = "",
                         const std::string& mkisofsCopy = "/usr/bin/mkisofs") {
        // extraLines comes last and must bring its own line ends. mkisofsCopy defaults to the
        // installed program itself, so the comparison of the two finds no difference unless a test
        // passes another file.
        std::string lines = "DVDSupport = off\n"
                            "cdrecordSimulationPath = " + script("cdrecord-dummy", standInCdrecord) + "\n"
                            "cdrdaoSimulationPath = " + script("cdrdao-dummy", "exit 0\n") + "\n"
                            "verifySimulationPath = " + script("check-dummy", "exit 0\n") + "\n"
                            "setSchedulerPath = " + script("setScheduler", "exit 0\n") + "\n"
                            "mkisofsPath = /usr/bin/mkisofs\n"
                            "mkisofsInternalPath = " + mkisofsCopy + "\n" +
                            extraLines;
        uid_t uid = geteuid();
        gid_t gid = getegid();
        // Only root can hand files to another user. For anyone else the flag changes nothing and
        // the configuration names the current user.
        if (uid == 0 && unprivileged) {
            uid = gid = 65534;
            // The reload will run as this user, so the spool and log directories must belong to
            // it.
            for (const char* sub : {"/spool", "/log"})
                EXPECT_EQ(chown((dir + sub).c_str(), uid, gid), 0);
        }
        std::unique_ptr<String> user(Config::userNameOf((int)uid));
        std::unique_ptr<String> group(Config::groupNameOf((int)gid));
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is only
        // recorded here and the pointers are tested again before use.
        EXPECT_TRUE(user && group) << "no names for uid " << uid << " / gid " << gid;
        std::string rootLines;
        if (user && group)
            rootLines = std::string("user = ") + user->cString() + "\ngroup = " + group->cString() + "\n";
        startConfig(lines, rootLines);
        return lines;
    }

    // Puts level, message and help page into one string, so a single comparison covers all three.
    // Without a problem it is "0", two blanks, "|" and a blank.
    static std::string problem() {
        return std::to_string(config.errorLevel) + " " + config.errorMessage.cString() + " | " +
               config.errorHelp.cString();
    }
};

TEST_F(ReloadTest, SimulationReloadDetectsTheDrivesAndProbesTheTools) {
    if (access("/usr/bin/mkisofs", X_OK) != 0) GTEST_SKIP() << "needs the installed mkisofs";
    // Simulation mode runs the stand-in, so the server's copy of cdrecord
    // is not compared with the installed one.
    writeFile(dir + "/home/cdrecord", "copy", 0755);
    writeFile(dir + "/bin/cdrecord", "installed", 0755);
    instance(false, "cdrecordInternalPath = " + dir + "/home/cdrecord\n" +
                        "cdrecordPath = " + dir + "/bin/cdrecord\n");
    config.reload();

    EXPECT_EQ(config.errorLevel, 0) << problem();
    // Must stop the test on failure, as the entries are indexed below.
    ASSERT_EQ(config.writerCount, 2);
    EXPECT_STREQ(config.writers[0].identification.cString(), "VENDOR DRIVE dev=0,0,0");
    // The plain CD-ROM drive is counted in writerCount too, but has no writable media.
    EXPECT_STREQ(config.writers[1].mediaList.cString(), "-");
    EXPECT_TRUE(config.cdReaderFound);
    EXPECT_EQ(config.getMaxSpeed(), 8);
    EXPECT_EQ(config.getActiveInt("gracetime"), 2);
    EXPECT_STREQ(config.programVersions[Config::cdrecordVersion].cString(), "Cdrecord-Clone 2.01");
    // rfind with position 0 tests for a prefix only, since the version number depends on the
    // installation.
    EXPECT_EQ(std::string(config.programVersions[Config::mkisofsVersion].cString()).rfind("genisoimage ", 0), 0u);
}

TEST_F(ReloadTest, AnOutdatedCopyIsAWarningAndTheReloadGoesOn) {
    if (access("/usr/bin/mkisofs", X_OK) != 0) GTEST_SKIP() << "needs the installed mkisofs";
    std::string copy = dir + "/home/mkisofs";
    std::filesystem::copy_file("/usr/bin/mkisofs", copy);
    {
        // One byte at the end is enough to make the copy differ, and the program still runs with
        // it. The inner block closes the stream, so the byte is written before the reload reads
        // the file.
        std::ofstream out(copy, std::ios::app | std::ios::binary);
        out << '\0';
    }
    instance(false, "", copy);
    config.reload();

    // Level 80 leaves the detection running, so drives and gracetime are there as after a clean
    // reload.
    EXPECT_EQ(problem(), "80 The copy of mkisofs is not up to date | /config/error/mkisofs.html");
    EXPECT_EQ(config.writerCount, 2);
    EXPECT_EQ(config.getActiveInt("gracetime"), 2);
}

TEST_F(ReloadTest, ReleaseCandidateOfOgg123IsRejected) {
    if (access("/usr/bin/mkisofs", X_OK) != 0) GTEST_SKIP() << "needs the installed mkisofs";
    // The script prints this version whatever its arguments are.
    instance(false, "ogg123Path = " +
                        script("ogg123", "echo 'ogg123 from vorbis-tools 1.0rc3'\n") + "\n");
    config.reload();
    EXPECT_EQ(problem(),
              "100 ogg123 1.0rc3 does not work with Tarvex. Get 1.0! | /config/error/ogg123.html");
}

TEST_F(ReloadTest, UnprivilegedSimulationInstanceNeedsNoSetUserIdPrograms) {
    if (access("/usr/bin/mkisofs", X_OK) != 0) GTEST_SKIP() << "needs the installed mkisofs";
    // Done before switching the user, because the chown in instance() needs root.
    instance(true);
    std::string result = asNobody([] {
        config.reload();
        return problem() + " writers=" + std::to_string(config.writerCount);
    });
    EXPECT_EQ(result, "0  |  writers=2");
}

// The device names are vendor and model from -scanbus without their blanks, then "-1": 'ACME    '
// and 'CD-RW 4012A     ' become ACMECD-RW4012A-1. The second round shows that detecting again does
// not replace the configured speeds.
TEST_F(ReloadTest, DeviceLinesHoldOverEveryReload) {
    if (access("/usr/bin/mkisofs", X_OK) != 0) GTEST_SKIP() << "needs the installed mkisofs";
    instance(false, "device.ACMECD-RW4012A-1.CD-R = 12\n"
                    "device.PLAINCD-ROM52X-1.CD = 40\n");
    for (int round = 1; round <= 2; round++) {
        config.reload();
        EXPECT_EQ(config.errorLevel, 0) << "reload " << round << ": " << problem();
        ASSERT_EQ(config.writerCount, 2);
        EXPECT_EQ(config.writers[0].speeds[WriterInfo::CDR], 12) << round;
        // 12 takes the place of the 8 found without device lines. The 40 of the CD-ROM drive does
        // not count, as it is a reading speed.
        EXPECT_EQ(config.getMaxSpeed(), 12) << round;
        EXPECT_EQ(config.writers[1].speeds[WriterInfo::CD], 40) << round;
        EXPECT_STREQ(config.writers[0].configName.cString(), "device.ACMECD-RW4012A-1");
    }
}

}  // namespace
