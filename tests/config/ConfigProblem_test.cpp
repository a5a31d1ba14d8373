// The recorded configuration problem and how reload resets and records it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/Config.h"
#include "config/ConfigTestDir.h"
#include "core/Integer.h"

namespace {

TEST(ConfigProblemTest, OnlyAHigherLevelReplacesTheProblem) {
    ConfigTestDir dir;
    dir.load();
    ASSERT_EQ(config.errorLevel, 0);
    struct Step {
        int level;
        const char* message;
        int expectedLevel;
        const char* expectedMessage;
    } steps[] = {
        {80, "The copy of cdrecord is not up to date", 80, "The copy of cdrecord is not up to date"},
        {80, "second warning", 80, "The copy of cdrecord is not up to date"},
        {95, "Reload config pending", 95, "Reload config pending"},
        {80, "late warning", 95, "Reload config pending"},
        {100, "Cannot autodetect a writer.", 100, "Cannot autodetect a writer."},
        {100, "a second error", 100, "Cannot autodetect a writer."},
    };
    // The steps build on each other, as nothing is cleared in between. The second 80 is refused as
    // equal, 95 replaces 80, the late 80 is refused as lower, and the same happens again around
    // 100.
    for (const Step& s : steps) {
        config.setProblem(s.level, s.message, "help");
        int level = 0;
        String message, help;
        config.getProblem(&level, &message, &help);
        EXPECT_EQ(level, s.expectedLevel) << s.message;
        EXPECT_STREQ(message.cString(), s.expectedMessage) << s.message;
        EXPECT_STREQ(help.cString(), "help");
    }
    config.clearProblem();
    EXPECT_EQ(config.errorLevel, 0);
    EXPECT_STREQ(config.errorMessage.cString(), "");
}

class ConfigReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // reload checks that these directories exist. The default ones, such as /home/Tarvexd,
        // need not be there on a test machine and would stop it at the first check.
        std::filesystem::create_directories(dir.path("home"));
        std::filesystem::create_directories(dir.path("log"));
        std::filesystem::create_directories(dir.path("spool"));
    }
    // Configuration text naming the three directories made in SetUp. Tests put it in front of
    // their own settings to get past the directory checks.
    std::string directories() const {
        return "homeDir " + dir.path("home") + "\nlogDir " + dir.path("log") + "\nspoolDir " +
               dir.path("spool") + "\n";
    }
    std::string error() const { return config.errorMessage.cString(); }
    ConfigTestDir dir;
};

TEST_F(ConfigReloadTest, AnErrorIsClearedAndTheNextOneRecorded) {
    dir.load("frobnicate 1\n");
    ASSERT_EQ(config.errorLevel, 100);
    // The new error has level 100 like the old one. An equal level does not replace a problem, so
    // its message can only appear if reload has cleared the old one first.
    dir.write("config", "homeDir " + dir.path("nowhere") + "\n");
    config.reload();
    EXPECT_EQ(config.errorLevel, 100);
    EXPECT_EQ(error(), "homeDir " + dir.path("nowhere") + " does not exist");
}

TEST_F(ConfigReloadTest, DirectoriesAreCheckedInOrder) {
    dir.load(directories());
    // Two directories are missing and both are errors, but only one can be recorded. It has to be
    // logDir, which is checked before spoolDir.
    std::filesystem::remove(dir.path("log"));
    std::filesystem::remove(dir.path("spool"));
    config.reload();
    EXPECT_EQ(error(), "logDir " + dir.path("log") + " does not exist");
}

TEST_F(ConfigReloadTest, ServerMustRunAsTheConfiguredUser) {
    // With these ids the process already is the configured user and group, and the expected error
    // would not occur.
    if (geteuid() == 1 && getegid() == 2) GTEST_SKIP() << "running as daemon/bin";
    dir.load(directories(), "user daemon\ngroup bin\n");
    config.reload();
    EXPECT_EQ(error(), "Cannot set user \"daemon\" and group \"bin\"");
    EXPECT_STREQ(config.errorHelp.cString(),
                 "Restart Tarvexd as root by [/etc/init.d/Tarvexd restart]");
}

TEST_F(ConfigReloadTest, FailingReadIsRecorded) {
    dir.load(directories());
    // The path is fixed at start; removing the directory makes the read fail.
    std::filesystem::remove_all(dir.dir);
    config.reload();
    EXPECT_EQ(config.errorLevel, 100);
    EXPECT_EQ(error(), "Cannot create configFile " + dir.path("config"));
}

}  // namespace

namespace {

// A whole reload against stand-in tools: every step runs, the drive is
// detected, and the values of the read end up active and in the editor.
class ConfigFullReloadTest : public ConfigReloadTest {
protected:
    void tool(const std::string& name, const std::string& body) {
        // The bin directory is made on each call, which does no harm if it exists. Mode 0700 makes
        // the script executable for its owner.
        std::filesystem::create_directories(dir.path("bin"));
        dir.write("bin/" + name, "#!/bin/sh\n" + body, 0700);
    }
    // The stand-ins are not set-user-id root, so only root passes the checks.
    static bool canRun() {
        // mkisofs is not replaced by a script, as the settings below name the installed one;
        // without it the reload cannot succeed.
        return geteuid() == 0 && std::filesystem::exists("/usr/bin/mkisofs");
    }
    void loadWithTools() {
        // One script answers every probe by the option it finds in its arguments: version, bus
        // scan, help or inquiry. The help goes to standard error and lists gracetime, and the bus
        // scan shows one drive. Other calls print nothing and succeed.
        tool("cdrecord",
             "case \"$*\" in\n"
             "*-version*) echo 'Cdrecord-Clone 3.02 (x86_64-pc-linux-gnu)';;\n"
             "*-scanbus*) echo 'scsibus0:'; printf \"\\t0,0,0\\t  0) 'ACME    ' 'CD-RW 4012A     ' "
             "'1.0 ' Removable CD-ROM\\n\";;\n"
             "*-help*) printf '\\tgracetime=#\\tset the grace time\\n' >&2;;\n"
             "*-inq*) echo \"Vendor_info    : 'ACME    '\"; echo \"Identifikation : 'CD-RW 4012A'\";"
             " echo \"Revision       : '1.0 '\";;\n"
             "esac\nexit 0\n");
        tool("cdrdao", "exit 0\n");
        tool("gate", "exit 0\n");
        tool("other", "exit 0\n");
        std::string bin = dir.path("bin/");
        // Simulation makes the program lookup use the SimulationPath items, which lead to the
        // scripts. DVD and audio support are off so that their programs are not needed. The device
        // name is the vendor and model of the bus scan without blanks, followed by "-1"; its CD-R
        // line sets the speed 12.
        dir.load(directories() +
                 "simulation on\nDVDSupport off\naudioCDSupport off\n"
                 "cdrecordSimulationPath " + bin + "cdrecord\n"
                 "cdrdaoSimulationPath " + bin + "cdrdao\n"
                 "mkisofsInternalPath /usr/bin/mkisofs\nmkisofsPath /usr/bin/mkisofs\n"
                 "setSchedulerPath " + bin + "other\nverifySimulationPath " + bin + "other\n"
                 "rootGatePath " + bin + "gate\n"
                 "device.ACMECD-RW4012A-1.CD-R 12\n");
    }
};

TEST_F(ConfigFullReloadTest, RunsEveryStepAndActivatesTheResult) {
    if (!canRun()) GTEST_SKIP() << "needs root and mkisofs";
    loadWithTools();
    ASSERT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    config.getItem("portNo")->setEditorFromText("1");  // an unsaved edit

    config.reload();
    EXPECT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    ASSERT_EQ(config.writerCount, 1);
    EXPECT_STREQ(config.writers[0].configName.cString(), "device.ACMECD-RW4012A-1");
    // The 12 comes from the device line of the configuration, not from the drive. maxSpeed follows
    // it and leaves its default of 8.
    EXPECT_EQ(config.writers[0].speeds[WriterInfo::CDR], 12);
    EXPECT_EQ(config.maxSpeed, 12);
    // The grace time found by the probe is in force at the end of the reload.
    EXPECT_EQ(config.getActiveInt("gracetime"), 2);
    // The unsaved 1 is gone: reload fills the editor values from what it has read, and as the file
    // has no portNo line that is the default 12411.
    EXPECT_EQ(static_cast<Integer*>(config.getItem("portNo")->editorValue)->value, 12411);
    EXPECT_EQ(config.programVersions[Config::cdrecordVersion].indexOf("Cdrecord-Clone"), 0);
}

TEST_F(ConfigFullReloadTest, PendingNoteEndsOtherNotesStay) {
    if (!canRun()) GTEST_SKIP() << "needs root and mkisofs";
    loadWithTools();
    ASSERT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    // The note has a level above the warnings, yet a reload that succeeds must remove it, since it
    // only announced that reload.
    config.setProblem(95, "Reload config pending", "Close all connections to Tarvexd!");
    config.reload();
    EXPECT_EQ(config.errorLevel, 0) << config.errorMessage.cString();

    // A warning of level 80 is about something a reload does not settle, so it has to survive,
    // message included.
    config.setProblem(80, "The copy of cdrecord is not up to date", "/config/error/cdrecord.html");
    config.reload();
    EXPECT_EQ(config.errorLevel, 80);
    EXPECT_STREQ(config.errorMessage.cString(), "The copy of cdrecord is not up to date");
}

}  // namespace
