// Start-up environment checks, run against the real tools where they are
// installed and against stand-in tools that misbehave on purpose.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "config/Config.h"
#include "config/DetectionFixture.h"

namespace {

class ChecksTest : public DetectionFixture {
protected:
    void SetUp() override {
        DetectionFixture::SetUp();
        startConfig();
        // Start-up may already have recorded a problem. It is cleared so that a test can take
        // errorLevel 0 to mean that its own check found nothing.
        config.clearProblem();
    }

    // Reads the file byte for byte. A file that cannot be opened gives an empty string, so a
    // missing log shows up as a failed comparison.
    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Looks at the value stored as fileValue, not the active one, because a probe may have set a
    // value that is not in force yet. The text object is owned here and freed on return, hence the
    // copy into a std::string.
    static std::string fileValueOf(const char* key) {
        std::unique_ptr<String> text(ConfigItem::textOf(config.getItem(key)->fileValue));
        return text->cString();
    }

    static std::string version(int which) { return config.programVersions[which].cString(); }
};

// ---- The server's copies of the tools ------------------------------------

TEST_F(ChecksTest, CopyThatDiffersFromTheInstalledProgramIsAWarning) {
    // The check finds both programs through two settings made from the tool name:
    // cdrecordInternalPath for the copy and cdrecordPath for the installed program.
    std::string copy = dir + "/home/cdrecord", installed = dir + "/bin/cdrecord";
    config.setItemFromText("cdrecordInternalPath", copy.c_str());
    config.setItemFromText("cdrecordPath", installed.c_str());
    std::string program(70000, 'x');  // longer than one block of the comparison
    writeFile(installed, program, 0755);

    // Equal files come first, to show that the warnings below come from the differences and not
    // from the set-up.
    writeFile(copy, program, 0755);
    config.checkCopy("cdrecord");
    EXPECT_EQ(config.errorLevel, 0) << config.errorMessage.cString();

    // The first case keeps the size at 70000 bytes (69999 + 1), so comparing sizes alone would
    // miss it. The other two are 69999 and 70001 bytes long and equal up to the end of the shorter
    // file, so a comparison that stops there would miss them.
    struct Case {
        std::string copy;
        const char* why;
    } cases[] = {
        {std::string(69999, 'x') + "y", "last byte differs"},
        {std::string(69999, 'x'), "copy is shorter"},
        {program + "x", "copy is longer"},
    };
    for (const Case& c : cases) {
        // The recorded problem outlives a call. Without this reset the warning of one case would
        // satisfy the next case even if its difference went unnoticed.
        config.clearProblem();
        writeFile(copy, c.copy, 0755);
        config.checkCopy("cdrecord");
        // Level 80 is a warning. It ranks below the 100 used for errors, which decides which of
        // two problems is kept.
        EXPECT_EQ(config.errorLevel, 80) << c.why;
        EXPECT_STREQ(config.errorMessage.cString(), "The copy of cdrecord is not up to date") << c.why;
        EXPECT_STREQ(config.errorHelp.cString(), "/config/error/cdrecord.html") << c.why;
    }
}

// Walks through three states: no copy, a copy without its installed program, and a copy whose
// program has no configured path. Only the second one is worth a warning.
TEST_F(ChecksTest, CopyCheckNeedsBothPrograms) {
    std::string copy = dir + "/home/cdrdao", installed = dir + "/bin/cdrdao";
    config.setItemFromText("cdrdaoInternalPath", copy.c_str());
    config.setItemFromText("cdrdaoPath", installed.c_str());

    // No copy: nothing to compare.
    config.checkCopy("cdrdao");
    EXPECT_EQ(config.errorLevel, 0);

    // Now the copy exists while the installed program is still missing. The warning names the
    // installed path, since that is the file that could not be read.
    writeFile(copy, "program", 0755);
    config.checkCopy("cdrdao");
    EXPECT_EQ(config.errorLevel, 80);
    EXPECT_EQ(std::string(config.errorMessage.cString()), "Cannot read cdrdao (" + installed + ")");
    EXPECT_STREQ(config.errorHelp.cString(), "/config/error/cdrdao.html");

    config.clearProblem();
    // An empty path means that the tool is not configured. The copy is still on disk, yet the
    // check stays silent.
    config.setItemFromText("cdrdaoPath", "");
    config.checkCopy("cdrdao");
    EXPECT_EQ(config.errorLevel, 0);
}

TEST_F(ChecksTest, AWarningDoesNotHideAnEarlierError) {
    std::string copy = dir + "/home/cdrecord", installed = dir + "/bin/cdrecord";
    config.setItemFromText("cdrecordInternalPath", copy.c_str());
    config.setItemFromText("cdrecordPath", installed.c_str());
    // The contents must differ, otherwise checkCopy would have no warning to raise and the test
    // would prove nothing.
    writeFile(copy, "a", 0755);
    writeFile(installed, "b", 0755);
    // A problem of level 100 is already recorded when the check wants to report level 80. Both
    // level and message must stay those of the earlier one, or a mere warning would cover up the
    // real error.
    config.setProblem(100, "earlier error", "");
    config.checkCopy("cdrecord");
    EXPECT_EQ(config.errorLevel, 100);
    EXPECT_STREQ(config.errorMessage.cString(), "earlier error");
}

// ---- Root rights -----------------------------------------------------------

TEST_F(ChecksTest, RunAsRootIsNotCheckedInSimulationMode) {
    // With simulation left on, even a path that does not exist passes, so the check ends before it
    // looks at the file.
    EXPECT_EQ(failureOf([&] { config.checkRunAsRoot((dir + "/bin/missing").c_str()); }), "");
    std::string plain = script("plain", "exit 0\n");
    // The same holds for a caller without root rights and a program without the set-user-id bit, a
    // pair that is refused once simulation is off.
    EXPECT_EQ(asNobody([&] { return failureOf([&] { config.checkRunAsRoot(plain.c_str()); }); }), "");
}

TEST_F(ChecksTest, RunAsRootNeedsASetUserIdRootProgram) {
    // Simulation has to be switched off first, because the check accepts everything while it is
    // on.
    config.setItemFromText("simulation", "off");
    std::string missing = dir + "/bin/missing";
    EXPECT_EQ(failureOf([&] { config.checkRunAsRoot(missing.c_str()); }), "Cannot find " + missing);

    std::string plain = script("plain", "exit 0\n");
    // A caller that is already root needs no set-user-id bit, so the plain script passes. This
    // part can only be tried when the tests run as root.
    if (geteuid() == 0) {
        EXPECT_EQ(failureOf([&] { config.checkRunAsRoot(plain.c_str()); }), "");
    }

    // The lambda hands back a single string, so message and help are joined with a bar and
    // compared as a pair.
    std::string result = asNobody([&] {
        std::string help;
        std::string message = failureOf([&] { config.checkRunAsRoot(plain.c_str()); }, &help);
        return message + "|" + help;
    });
    // The help offers two ways out: make the program set-user-id root for the server's group, or
    // run the server as root. Mode 4750 is the set-user-id bit plus full rights for the owner,
    // read and execute for the group and nothing for others.
    std::string expectedHelp = std::string("Try one of\n<ul>\n<li>run<br>[chown root.") +
                               config.getGroup() + " " + plain + "<br>\nchmod 4750 " + plain +
                               "]</li>\n<li>set <b>user=root</b> in " + config.configPath +
                               "-root (not recommended)</li></ul>";
    EXPECT_EQ(result, "Cannot run " + plain + " as root.|" + expectedHelp);
}

// Both scripts are set-user-id root here, so what decides is whether the caller may execute them
// at all.
TEST_F(ChecksTest, RunAsRootNeedsTheRightToExecute) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make set-user-id root files";
    config.setItemFromText("simulation", "off");

    std::string others = script("others", "exit 0\n");
    // Mode 04755 lets others execute the script, so an ordinary user gets through.
    chmod(others.c_str(), 04755);
    std::string group = script("group", "exit 0\n");
    ASSERT_EQ(chown(group.c_str(), 0, 65534), 0);
    // The mode is set after the chown because Linux clears the set-user-id bit when the owner or
    // group of an executable changes. In the other order the script would fail for lack of that
    // bit and the test would see the wrong help text.
    chmod(group.c_str(), 04750);

    EXPECT_EQ(asNobody([&] { return failureOf([&] { config.checkRunAsRoot(others.c_str()); }); }), "");

    std::string result = asNobody([&] {
        std::string help;
        std::string message = failureOf([&] { config.checkRunAsRoot(group.c_str()); }, &help);
        return message + "|" + help;
    });
    // The name of group 65534 differs between systems, so the expected text looks it up. The
    // result is owned here, and the assertion below stops the test before a null name is used.
    std::unique_ptr<String> groupName(Config::groupNameOf(65534));
    ASSERT_TRUE(groupName);
    // The file already has the right owner and bit, so the help leaves out chown and chmod. It
    // suggests the file's group or user=root instead.
    EXPECT_EQ(result, "Cannot run " + group + " as root.|Try one of\n<ul>\n<li>set <b>group=" +
                          groupName->cString() + "</b> in " + config.configPath +
                          "-root</li>\n<li>set <b>user=root</b> in " + config.configPath +
                          "-root</li></ul>");
}

// ---- Versions --------------------------------------------------------------

TEST_F(ChecksTest, GrowisofsVersions) {
    // The lowest accepted version is 5.10, compared part by part as whole numbers. 5.9 is refused
    // because 9 is less than 10, although it is larger as a decimal fraction. 4.12 fails on its
    // first part in spite of the 12, and 6.0 passes in spite of the 0. A number without a dot, as
    // in "growisofs 7", does not count as a version.
    struct Case {
        const char* line;
        const char* failure;
        const char* version;
    } cases[] = {
        {"growisofs 5.10", "", "5.10"},
        {"growisofs 6.0", "", "6.0"},
        {"growisofs 5.9", "growisofs 5.9 is to old", ""},
        {"growisofs 4.12", "growisofs 4.12 is to old", ""},
        {"* growisofs by <appro@fy.chalmers.se>, version 7.1,", "", "7.1"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.21, front-ending to mkisofs", "", "5.21"},
        {"growisofs: a program without a version", "Unexpected output of \"growisofs -version\"",
         ""},
        {"growisofs 7", "Unexpected output of \"growisofs -version\"", ""},
    };
    for (const Case& c : cases) {
        // The single quotes keep the shell from acting on the asterisk and the angle brackets in
        // some of the lines. A line added here must therefore not contain a single quote itself.
        std::string path = script("growisofs-dummy", std::string("echo '") + c.line + "'\n");
        config.setItemFromText("growisofsSimulationPath", path.c_str());
        // Emptied so that a version stored by an earlier case cannot pass for the result of this
        // one.
        config.programVersions[Config::growisofsVersion].assign("");
        std::string help;
        EXPECT_EQ(failureOf([] { config.checkGrowisofs(); }, &help), c.failure) << c.line;
        // An empty failure text marks a case that must succeed. Only then is the stored version
        // compared; for the others the help page is checked.
        if (*c.failure != '\0') {
            EXPECT_EQ(help, "/config/error/dvd+rw-tools.html") << c.line;
        } else {
            EXPECT_EQ(version(Config::growisofsVersion), c.version) << c.line;
        }
    }

    std::string missing = dir + "/bin/missing";
    // A program that cannot be started gets its own message with the path, apart from the one for
    // output that makes no sense.
    config.setItemFromText("growisofsSimulationPath", missing.c_str());
    EXPECT_EQ(failureOf([] { config.checkGrowisofs(); }), "Cannot run growisofs (" + missing + ")");
}

TEST_F(ChecksTest, MkisofsVersion) {
    // The installed genisoimage names a fake mkisofs version first.
    config.setItemFromText("mkisofsPath", "/usr/bin/mkisofs");
    if (access("/usr/bin/mkisofs", X_OK) == 0) {
        EXPECT_EQ(failureOf([] { config.checkMkisofs(); }), "");
        // The pattern has to match the whole stored text, so a result that begins with mkisofs
        // would fail here.
        EXPECT_TRUE(std::regex_match(version(Config::mkisofsVersion),
                                     std::regex("genisoimage [0-9.]+")))
            << version(Config::mkisofsVersion);
    }

    // The first case shows that a warning line ahead of the version is skipped. The second prints
    // a good version but exits with 1, and the exit status wins. With nothing but a warning there
    // is no line left to read, which gives the same message as a program that cannot be started. A
    // name without a number is reported as a missing version.
    struct Case {
        const char* body;
        const char* failure;
        const char* version;
    } cases[] = {
        {"echo 'mkisofs: Warning: .mkisofsrc ignored'\necho 'mkisofs 2.01 (i686-pc-linux-gnu)'\n",
         "", "mkisofs 2.01"},
        {"echo 'mkisofs 2.01 (i686-pc-linux-gnu)'\nexit 1\n", "Error running mkisofs -version", ""},
        {"echo 'mkisofs: Warning: .mkisofsrc ignored'\n", "Cannot run mkisofs", ""},
        {"echo mkisofs\n", "Cannot get the version of mkisofs", ""},
    };
    for (const Case& c : cases) {
        config.setItemFromText("mkisofsPath", script("mkisofs", c.body).c_str());
        EXPECT_EQ(failureOf([] { config.checkMkisofs(); }), c.failure) << c.body;
        if (*c.failure == '\0') {
            EXPECT_EQ(version(Config::mkisofsVersion), c.version) << c.body;
        }
    }
    config.setItemFromText("mkisofsPath", (dir + "/bin/missing").c_str());
    EXPECT_EQ(failureOf([] { config.checkMkisofs(); }), "Cannot run mkisofs");
}

TEST_F(ChecksTest, CdrecordVersionAndResourceManagerPatch) {
    // In the second case the word resmgr stands only in a comment of the script and never in its
    // output. The patch is thus found by reading the program file itself, not by running it.
    struct Case {
        const char* body;
        const char* failure;
        const char* help;
    } cases[] = {
        {"echo 'Cdrecord-Clone 2.01.01a03 (i686-pc-linux-gnu) Copyright (C) 1995-2004'\n", "", ""},
        {"# built against resmgr\necho 'Cdrecord-Clone 2.01 (i686-pc-linux-gnu)'\n",
         "cdrecord with resmgr patch", "/config/error/resmgrPatch.html"},
        {"echo 'Cdrecord-Clone 2.01 (i686-pc-linux-gnu)'\nexit 3\n",
         "Error running \"cdrecord -version\"", ""},
        {"exit 0\n", "Cannot run cdrecord", ""},
        {"echo Cdrecord\n", "Cannot get version of cdrecord", ""},
    };
    for (const Case& c : cases) {
        config.setItemFromText("cdrecordSimulationPath", script("cdrecord-dummy", c.body).c_str());
        // Puts the slot back to the bare name, so that no case starts with the version of the one
        // before it.
        config.programVersions[Config::cdrecordVersion].assign("cdrecord");
        std::string help;
        EXPECT_EQ(failureOf([] { config.checkCdrecord(); }, &help), c.failure) << c.body;
        EXPECT_EQ(help, c.help) << c.body;
    }
    // The first case left its version.
    config.setItemFromText("cdrecordSimulationPath", script("cdrecord-dummy", cases[0].body).c_str());
    config.checkCdrecord();
    EXPECT_EQ(version(Config::cdrecordVersion), "Cdrecord-Clone 2.01.01a03");

    std::string missing = dir + "/bin/missing";
    config.setItemFromText("cdrecordSimulationPath", missing.c_str());
    std::string help;
    // Calls the patch search directly, since it has to read the file and so has a failure of its
    // own when the file is missing.
    EXPECT_EQ(failureOf([] { config.checkForResMgrPatch("cdrecord"); }, &help),
              "Cannot read the copy of cdrecord (" + missing + ")");
    EXPECT_EQ(help, "/config/error/cdrecord.html");
}

TEST_F(ChecksTest, GracetimeIsProbedFromTheHelpOutput) {
    config.setItemFromText("cdrecordSimulationPath",
                           script("cdrecord-dummy", "echo 'Usage: cdrecord [options] track1...' >&2\n"
                                                    "echo 'Options:' >&2\n")
                               .c_str());
    config.probeGracetime();
    // Without a gracetime= line in the help the probe stores 9.
    EXPECT_EQ(fileValueOf("gracetime"), "9");

    config.setItemFromText(
        "cdrecordSimulationPath",
        script("cdrecord-dummy", "echo 'Usage: cdrecord [options] track1...' >&2\n"
                                 "printf '\\tgracetime=#\\tset the grace time before writing\\n' >&2\n")
            .c_str());
    // The help now lists gracetime=, after a tab that printf makes from the backslash sequence,
    // and the stored value drops to 2.
    config.probeGracetime();
    EXPECT_EQ(fileValueOf("gracetime"), "2");
    // In force only once the reload activates the values.
    EXPECT_EQ(config.getActiveInt("gracetime"), 9);
}

TEST_F(ChecksTest, InstalledAudioToolsReportTheirVersions) {
    // Asks for digits, a dot and another digit, then allows digits, lower-case letters and dots.
    // This fits forms such as 0.59r, 1.0rc3 and 14.4.2 but not an empty slot.
    const std::regex number("[0-9]+\\.[0-9][0-9a-z.]*");
    // A tool that is not installed is passed over, so this test may check fewer than three tools
    // on a given machine.
    if (access("/usr/bin/mpg123", X_OK) == 0) {
        config.checkMpg123();
        EXPECT_TRUE(std::regex_match(version(Config::mpg123Version), number))
            << version(Config::mpg123Version);
    }
    if (access("/usr/bin/ogg123", X_OK) == 0) {
        config.checkOgg123();
        EXPECT_TRUE(std::regex_match(version(Config::ogg123Version), number))
            << version(Config::ogg123Version);
    }
    if (access("/usr/bin/sox", X_OK) == 0) {
        EXPECT_EQ(failureOf([] { config.checkSox(); }), "");
        EXPECT_TRUE(std::regex_match(version(Config::soxVersion), number))
            << version(Config::soxVersion);
    }
}

TEST_F(ChecksTest, AudioToolVersionLines) {
    // The cases cover different ways of printing a version. The first mpg123 banner has
    // 1.0/2.0/2.5 in its opening line, which must not be taken for the version. The colon after
    // 1.0 and the v before 14.4.2 are dropped. A usage text without a version leaves the slot
    // empty but is no failure.
    struct Case {
        const char* key;
        // A pointer to the member function lets one loop drive the three different checks.
        void (Config::*check)();
        int slot;
        // Has to end with a newline, because the script places its closing EOF marker right behind
        // this text and the shell wants that marker on a line of its own.
        const char* output;
        const char* version;
    } cases[] = {
        {"mpg123Path", &Config::checkMpg123, Config::mpg123Version,
         "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2 and 3.\n"
         "Version 0.59r (1999/Jun/15). Written and copyrights by Michael Hipp.\n",
         "0.59r"},
        {"mpg123Path", &Config::checkMpg123, Config::mpg123Version,
         "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layers 1, 2 and 3\n"
         "\tversion 1.31.2; written and copyright by Michael Hipp and others\n",
         "1.31.2"},
        {"mpg123Path", &Config::checkMpg123, Config::mpg123Version, "mpg123 1.25.10\n", "1.25.10"},
        {"mpg123Path", &Config::checkMpg123, Config::mpg123Version, "usage: mpg123 [option(s)]\n",
         ""},
        {"ogg123Path", &Config::checkOgg123, Config::ogg123Version, "ogg123 from vorbis-tools 1.0rc3\n",
         "1.0rc3"},
        {"ogg123Path", &Config::checkOgg123, Config::ogg123Version, "Ogg123 1.0: the player\n", "1.0"},
        {"soxPath", &Config::checkSox, Config::soxVersion, "sox: Version 12.17.9\n", "12.17.9"},
        {"soxPath", &Config::checkSox, Config::soxVersion, "sox:      SoX v14.4.2\n\nUsage summary\n",
         "14.4.2"},
    };
    for (const Case& c : cases) {
        // The stand-in answers the version question and accepts everything
        // else (the sox conversion probe).
        std::string body = std::string("case \"$1\" in -h|--longhelp|--version) cat <<'EOF'\n") +
                           c.output + "EOF\n;; esac\nexit 0\n";
        config.setItemFromText(c.key, script("tool", body).c_str());
        // Needed for the usage case, which expects an empty slot: without the reset it would still
        // see 1.25.10 from the case before.
        config.programVersions[c.slot].assign("");
        EXPECT_EQ(failureOf([&] { (config.*c.check)(); }), "") << c.output;
        EXPECT_EQ(version(c.slot), c.version) << c.output;
    }
}

// Unlike a missing version, a tool that cannot be started is a failure, with a help page named
// after the tool.
TEST_F(ChecksTest, AudioToolFailures) {
    std::string missing = dir + "/bin/missing";
    struct Case {
        const char* key;
        void (Config::*check)();
        const char* tool;
    } cases[] = {
        {"mpg123Path", &Config::checkMpg123, "mpg123"},
        {"ogg123Path", &Config::checkOgg123, "ogg123"},
        {"soxPath", &Config::checkSox, "sox"},
    };
    for (const Case& c : cases) {
        config.setItemFromText(c.key, missing.c_str());
        std::string help;
        EXPECT_EQ(failureOf([&] { (config.*c.check)(); }, &help),
                  std::string("Cannot run ") + c.tool + " (" + missing + ")");
        EXPECT_EQ(help, std::string("/config/error/") + c.tool + ".html");
    }

    // A sox that knows its version but not the sample size option of the
    // WAV converter would fail every WAV track.
    std::string oldSox = script("sox", "if [ \"$1\" = -h ]; then echo 'sox: Version 12.17.9'; exit 0; fi\n"
                                       "echo 'sox: invalid option'; exit 1\n");
    config.setItemFromText("soxPath", oldSox.c_str());
    std::string help;
    EXPECT_EQ(failureOf([] { config.checkSox(); }, &help),
              "sox (" + oldSox + ") does not accept \"-b 16\"");
    EXPECT_EQ(help, "/config/error/sox.html");
}

// ---- Device files ----------------------------------------------------------

TEST_F(ChecksTest, RawDevicesAreNotTestedInSimulationMode) {
    // The writer is entered by hand, so no detection is needed to have a device to look at.
    config.writerCount = 1;
    config.writers[0].deviceFile.assign((dir + "/no-such-device").c_str());
    EXPECT_EQ(failureOf([] { config.checkRawDevices(); }), "");
}

// The first run has a usable device and a missing one, the second run has both but no rights on
// the latter. The devices are plain files, since existence and access rights are all that is
// tested.
TEST_F(ChecksTest, RawDevicesArePreparedAndMustBeReadAndWritable) {
    config.setItemFromText("simulation", "off");
    std::string gateLog = dir + "/gate.log";
    config.setItemFromText("rootGatePath",
                           script("gate", "echo \"$@\" >> '" + gateLog + "'\n").c_str());

    config.writerCount = 2;
    std::string device0 = dir + "/scd0", device1 = dir + "/scd1";
    writeFile(device0, "", 0666);
    // The two slashes at the end must be gone from the path handed to the gate, as the expected
    // log line shows.
    config.writers[0].deviceFile.assign((device0 + "//").c_str());
    config.writers[1].deviceFile.assign(device1.c_str());
    EXPECT_EQ(failureOf([] { config.checkRawDevices(); }),
              "The raw device " + device1 + " does not exist!");
    // The log holds one line only: the first device was prepared, and the gate was not called for
    // the missing one.
    EXPECT_EQ(readAll(gateLog),
              "-prepareDevice dev=" + device0 + " uid=" + std::to_string(config.getUserId()) + "\n");

    // Mode 0000 takes away all rights, but root would get past that, so the check runs as nobody.
    // The first device has mode 0666 and passes, which lets the check reach this one.
    writeFile(device1, "", 0000);
    std::string result = asNobody([&] {
        std::string help;
        std::string message = failureOf([] { config.checkRawDevices(); }, &help);
        return message + "|" + help;
    });
    EXPECT_EQ(result, "Cannot read and/or write the raw device " + device1 + "!|Try\n" +
                          "<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>" +
                          "$ chown " + config.getUser() + " " + device1 + "\n$ chmod u+rw " + device1 +
                          "</pre></td></tr></table>");
}

// ---- Ownership of the server's files ---------------------------------------

class PermissionsTest : public ChecksTest {
protected:
    // Calls the base set-up directly and leaves out the one of ChecksTest, because each test here
    // starts the configuration itself with the user it needs. The skip keeps the test body from
    // running without root rights.
    void SetUp() override {
        DetectionFixture::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    }
};

TEST_F(PermissionsTest, DirectoriesAndAccountsFileBelongToTheServer) {
    startConfig("", "user = root\ngroup = root\n");
    ASSERT_EQ(config.getUserId(), 0);
    // A missing accounts file is created by the first new account.
    EXPECT_EQ(failureOf([] { config.checkPermissions(); }), "");

    std::string accounts = config.getAccountsFile();
    // Mode 0400 lets the owner read but not write. The tests run as root, who could open the file
    // anyway, so the check must judge by the mode bits.
    writeFile(accounts, "", 0400);
    std::string help;
    EXPECT_EQ(failureOf([] { config.checkPermissions(); }, &help),
              "The accountsFile " + accounts + " is not read and writable by user root / root.");
    EXPECT_EQ(help, "Try\n<ul>\n<li>run<br>[chown root " + accounts + "]</li></ul>");
    // Repaired so that the calls below get past the accounts file and can report on the
    // directories.
    chmod(accounts.c_str(), 0600);

    std::string spool = dir + "/spool";
    // The nested directory shows later that the check goes down more than one level.
    std::filesystem::create_directories(spool + "/session/sub");
    // A link is judged by itself, not by what it points to.
    std::string foreign = dir + "/foreign";
    writeFile(foreign, "", 0644);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    std::filesystem::create_symlink(foreign, spool + "/session/link");
    EXPECT_EQ(failureOf([] { config.checkPermissions(); }), "");

    writeFile(spool + "/session/sub/track1.wav", "", 0644);
    // The foreign file lies two levels down, but the message names only spoolDir. The suggested
    // chown -R covers the whole tree.
    ASSERT_EQ(chown((spool + "/session/sub/track1.wav").c_str(), 65534, 65534), 0);
    EXPECT_EQ(failureOf([] { config.checkPermissions(); }, &help),
              "spoolDir " + spool + " or a file below it is not owned by user root.");
    EXPECT_EQ(help, "Try one of\n<ul>\n<li>change <b>spoolDir</b> in " + std::string(config.configPath) +
                        "</li>\n<li>run<br>[chown root " + spool + " -R]</li></ul>");
    // Removed because the spool directory would otherwise be reported again in place of the log
    // directory.
    std::filesystem::remove(spool + "/session/sub/track1.wav");

    std::string log = dir + "/log";
    // For logDir the rule is read and write access, not ownership: this file belongs to root and
    // still fails, because 0400 has no write bit.
    writeFile(log + "/connects", "", 0400);
    EXPECT_EQ(failureOf([] { config.checkPermissions(); }, &help),
              "logDir " + log + " or a file below it is not read and writable by user root / group root.");
    EXPECT_EQ(help, "Try one of\n<ul>\n<li>change <b>logDir</b> in " + std::string(config.configPath) +
                        "</li>\n<li>run<br>[chown root " + log + " -R]</li></ul>");
}

TEST_F(PermissionsTest, ReadAndWriteBitsOfOwnerGroupAndOthers) {
    startConfig("", "user = nobody\n");
    ASSERT_EQ(config.getUserId(), 65534);
    std::string log = dir + "/log";
    // Opened to everyone so that the directory itself passes for user nobody and only the file
    // inside decides.
    chmod(log.c_str(), 0777);
    // The spool directory must belong to the server's user. It is made anew and given to nobody,
    // so that it cannot cause a failure of its own.
    std::filesystem::remove_all(dir + "/spool");
    std::filesystem::create_directory(dir + "/spool");
    ASSERT_EQ(chown((dir + "/spool").c_str(), 65534, 65534), 0);

    // Only one set of bits counts, as in the system's own rule: the owner's if the user matches,
    // else the group's if the group matches, else those for others. So 0466 fails for the owner
    // although group and others may write, and 0606 fails for a group member. Group 12345 stands
    // for a group the server is not in, where 0006 passes and 0660 does not.
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool passes;
    } cases[] = {
        {65534, 0, 0600, true},  {65534, 0, 0466, false},
        {0, (gid_t)config.getGroupId(), 0060, true}, {0, (gid_t)config.getGroupId(), 0606, false},
        {0, 12345, 0006, true},  {0, 12345, 0660, false},
    };
    for (const Case& c : cases) {
        std::string file = log + "/log";
        writeFile(file, "", c.mode);
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        // Sets the exact mode once more as the last step, so that neither the umask nor the chown
        // can have changed the bits under test.
        chmod(file.c_str(), c.mode);
        EXPECT_EQ(failureOf([] { config.checkPermissions(); }).empty(), c.passes)
            << c.owner << " " << c.group << " " << std::oct << c.mode;
    }
}

TEST_F(PermissionsTest, LogFilesAreGivenToTheServer) {
    startConfig("", "user = nobody\n");
    // Both files start out owned by root with mode 0600, so a server running as nobody could not
    // write to them until they are handed over.
    writeFile(dir + "/log/log", "", 0600);
    writeFile(dir + "/log/connects", "", 0600);
    config.chownLogFiles();
    struct stat st;
    ASSERT_EQ(stat((dir + "/log/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ASSERT_EQ(stat((dir + "/log/connects").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

}  // namespace
