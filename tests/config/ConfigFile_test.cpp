// Reading the configuration files: line syntax, the meaning of the special
// keys, the root file, and how bad lines are reported.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/Config.h"
#include "config/ConfigLine.h"
#include "config/ConfigTestDir.h"
#include "core/Exception.h"
#include "core/Integer.h"

namespace {

// Each test writes its text into a directory of its own and loads it into the global config
// object. It then looks at the values and at the one recorded problem.
class ConfigFileTest : public ::testing::Test {
protected:
    std::string error() const { return config.errorMessage.cString(); }
    // Messages quote the full path of the file, so the expected texts are built from it. The root
    // file has the same path with -root added.
    std::string mainPath() const { return dir.path("config"); }
    ConfigTestDir dir;
};

TEST(ConfigLineTest, SplitsKeyAndValue) {
    // Blanks, tabs and equals signs all separate key and value, in any mix shown here. Later ones
    // belong to the value, so "-v  a=b" keeps both its equals sign and its double blank, while
    // blanks at the end are cut. A line without a value gives an empty one, and a line that begins
    // with an equals sign gives an empty key.
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"portNo 8080\n", "portNo", "8080"},
        {"portNo=8080\n", "portNo", "8080"},
        {"  portNo = 8080  \n", "portNo", "8080"},
        {"portNo==8080", "portNo", "8080"},
        {"\tportNo\t8080\t\n", "portNo", "8080"},
        {"cdrecordArgs = -v  a=b \t\n", "cdrecordArgs", "-v  a=b"},
        {"logoURL =\n", "logoURL", ""},
        {"key\n", "key", ""},
        {"= value\n", "", "value"},
        {"   \n", "", ""},
        {"  #x 1\n", "#x", "1"},
    };
    for (const Case& c : cases) {
        std::string key, value;
        ConfigLine::split(c.line, &key, &value);
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    EXPECT_TRUE(ConfigLine::isComment("#portNo 1"));
    // Looks at the very first character of the raw line. It must be asked before the line is
    // split, since split drops leading blanks and would turn "  #x 1" into the key #x.
    EXPECT_FALSE(ConfigLine::isComment(" #portNo 1"));
}

TEST_F(ConfigFileTest, SpellingsOfASettingAreEqual) {
    // Besides the separators this covers a key in capitals and a last line that ends without a
    // newline.
    for (const char* line : {"portNo 8080\n", "portNo=8080\n", "  portNo = 8080  \n",
                             "PORTNO==8080\n", "portNo\t8080"}) {
        dir.load(line);
        EXPECT_EQ(config.getActiveInt("portNo"), 8080) << line;
        EXPECT_EQ(config.errorLevel, 0) << line << error();
    }
}

TEST_F(ConfigFileTest, OnlyTheFirstColumnMakesAComment) {
    dir.load("#portNo 1\n");
    // 12411 is the default port, so the commented line has changed nothing.
    EXPECT_EQ(config.getActiveInt("portNo"), 12411);
    EXPECT_EQ(config.errorLevel, 0);

    dir.load("\n  #portNo 1\n");
    EXPECT_EQ(config.errorLevel, 100);
    EXPECT_EQ(error(), "Error in " + mainPath() + ": line 2: \"#portNo=1\": unknown symbol");
}

TEST_F(ConfigFileTest, EmptyValuesAreSettings) {
    // An equals sign with nothing behind it and a key alone both set an empty text. The blank
    // lines that follow are skipped without a complaint.
    dir.load("logoURL =\ncdrdaoArgs\n\n   \n");
    EXPECT_STREQ(config.getActiveValue("logoURL"), "");
    EXPECT_STREQ(config.getActiveValue("cdrdaoArgs"), "");
    EXPECT_EQ(config.errorLevel, 0) << error();
}

TEST_F(ConfigFileTest, BadLinesAreReportedWithPathLineAndText) {
    // Numbers must be whole and in range: 4x has a letter behind it, 70000 is above the highest
    // port 65535, and 99999999999 does not fit 32 bits. An empty value is no number either. Fixed
    // settings and table items word the same mistake differently, as statusPortNo and portNo show.
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"imageFile /tmp/x", "\"imageFile=/tmp/x\": now internal, remove line"},
        {"maxStoreMBs 5", "\"maxStoreMBs=5\": : use maxMBytesInSpoolDir (see Tarvexd/config.eg)"},
        {"defaultSpeed 4x", "\"defaultSpeed=4x\": invalid integer value"},
        {"maxCopies", "\"maxCopies=\": invalid integer value"},
        {"waitForCD 99999999999", "\"waitForCD=99999999999\": invalid integer value"},
        {"statusPortNo 70000", "\"statusPortNo=70000\": invalid integer value"},
        {"verify maybe", "\"verify=maybe\": invalid boolean"},
        {"laser yes", "\"laser=yes\": invalid boolean"},
        {"portNo 12a", "\"portNo=12a\": invalid integer <12a>"},
        {"device.X-1.CD-R fast", "\"device.X-1.CD-R=fast\": invalid integer <fast>"},
        {"frobnicate 1", "\"frobnicate=1\": unknown symbol"},
    };
    for (const Case& c : cases) {
        // Every load must begin with a clean state. Only the first problem is kept, so otherwise
        // all cases would show the message of the first.
        dir.load(c.line);
        EXPECT_EQ(config.errorLevel, 100) << c.line;
        EXPECT_EQ(error(), "Error in " + mainPath() + ": line 1: " + c.message);
    }
}

TEST_F(ConfigFileTest, OnlyTheFirstBadLineIsReportedAndGoodLinesStillApply) {
    // The refused "portNo x" does not count as setting the port. If it did, the 4242 on the next
    // line would be turned away as a repeat.
    dir.load("verify off\nfrobnicate 1\nportNo x\nportNo 4242\nlogLevel 3\n");
    EXPECT_EQ(error(), "Error in " + mainPath() + ": line 2: \"frobnicate=1\": unknown symbol");
    EXPECT_FALSE(config.getActiveBoolean("verify"));
    EXPECT_EQ(config.getActiveInt("portNo"), 4242);
    EXPECT_EQ(config.logLevel, 3);
}

TEST_F(ConfigFileTest, AKeyMaySetAnItemOnlyOnce) {
    dir.load("# ports\nportNo 1\nportNo 2\n");
    EXPECT_EQ(error(),
              "Error in " + mainPath() + ": line 3: \"portNo=2\": portNo already set in line 2");
    EXPECT_EQ(config.getActiveInt("portNo"), 1);

    // The root file may not set what the main file set, in any spelling.
    dir.load("verify off\nportNo 5\n", "Portno 6\n");
    EXPECT_EQ(error(), "Error in " + mainPath() + "-root: line 1: \"Portno=6\": "
                       "Portno already set in line 2");
    EXPECT_EQ(config.getActiveInt("portNo"), 5);
}

TEST_F(ConfigFileTest, FixedSettingsMayBeRepeated) {
    // Fixed settings are not covered by the rule against repeats: the last line wins without an
    // error.
    dir.load("maxCopies 3\nmaxCopies 4\n");
    EXPECT_EQ(config.getMaxCopies(), 4);
    EXPECT_EQ(config.errorLevel, 0);
}

TEST_F(ConfigFileTest, UserAndGroupCountOnlyInTheRootFile) {
    // In the main file these keys have no effect and the ids stay 0. Only the root file may decide
    // which account the server runs under.
    dir.load("user = daemon\ngroup = daemon\n");
    EXPECT_EQ(config.getUserId(), 0);
    EXPECT_EQ(config.getGroupId(), 0);

    dir.load("portNo 1\n", "user = daemon\ngroup = bin\n");
    EXPECT_EQ(config.errorLevel, 0) << error();
    EXPECT_STREQ(config.getUser(), "daemon");
    EXPECT_EQ(config.getUserId(), 1);
    EXPECT_STREQ(config.getGroup(), "bin");
    EXPECT_EQ(config.getGroupId(), 2);

    // An unknown name is reported with the root file's path, and the user id stays 0.
    dir.load("portNo 1\n", "user = no-such-user-x\n");
    EXPECT_EQ(error(), "Error in " + mainPath() +
                           "-root: line 1: \"user=no-such-user-x\": Unknown user: no-such-user-x");
    EXPECT_EQ(config.getUserId(), 0);
}

TEST_F(ConfigFileTest, SpecialKeys) {
    // AUTO stands for 3 open sessions, and a maxSpeed of 99 is taken without an error but ends as
    // 8. The remaining keys only have to be accepted.
    dir.load("maxOpenSessions = AUTO\nmaxSpeed = 99\nmaxVerifySpeed 1\nCDwriters a;b\n"
             "CDwriter x\ncdrecordDevArg y\nCDROM z\nCDROMs z\n");
    EXPECT_EQ(config.errorLevel, 0) << error();
    EXPECT_EQ(config.getActiveInt("maxOpenSessions"), 3);
    EXPECT_EQ(config.maxSpeed, 8);
}

TEST_F(ConfigFileTest, OldLogSwitchesOnlyRaiseTheLevel) {
    // Each old switch stands for a least level: 3 for logRequests, 4 for logVerbose, 5 for
    // logSubProcess. The higher one wins, so level 2 becomes 4 while 6 stays 6. A switch set to
    // off leaves the level at 1.
    struct Case {
        const char* file;
        int level;
    } cases[] = {
        {"logVerbose on\n", 4},
        {"logRequests true\n", 3},
        {"logSubProcess 1\n", 5},
        {"logLevel 6\nlogVerbose on\n", 6},
        {"logLevel 2\nlogVerbose on\n", 4},
        {"logVerbose off\n", 1},
    };
    for (const Case& c : cases) {
        ConfigTestDir fresh;
        fresh.load(c.file);
        EXPECT_EQ(config.logLevel, c.level) << c.file;
        EXPECT_EQ(config.errorLevel, 0) << c.file << config.errorMessage.cString();
    }
}

TEST_F(ConfigFileTest, FixedSettingsFromTheFile) {
    dir.load("cdrecordArgs -v driveropts=burnfree\ndefaultFilesDir /srv/df\ndefaultSpeed 12\n"
             "eMailOnError ops@example.org\nhomeDir " + dir.dir + "\nimageOnTheFly off\n"
             "laser false\nmaxCopies 2\nmkisofsArgs -J\norganization ACME Corp.\n"
             "removeSessions on\nstatusPortNo 8081\nwaitForCD 3\n");
    EXPECT_EQ(config.errorLevel, 0) << error();
    EXPECT_STREQ(config.getCdrecordArgs(), "-v driveropts=burnfree");
    EXPECT_STREQ(config.getDefaultFilesDir(), "/srv/df");
    EXPECT_EQ(config.getDefaultSpeed(), 12);
    EXPECT_STREQ(config.getEMailOnError(), "ops@example.org");
    EXPECT_EQ(config.getHomeDir(), dir.dir);
    // Setting homeDir also changes HOME in the environment of the process, where programs started
    // later will find it.
    EXPECT_EQ(std::string(getenv("HOME")), dir.dir);
    EXPECT_FALSE(config.getImageOnTheFly());
    EXPECT_FALSE(config.getLaser());
    EXPECT_EQ(config.getMaxCopies(), 2);
    EXPECT_STREQ(config.getMkisofsArgs(), "-J");
    EXPECT_STREQ(config.getOrganization(), "ACME Corp.");
    EXPECT_TRUE(config.getRemoveSessions());
    EXPECT_EQ(config.getStatusPortNo(), 8081);
    EXPECT_EQ(config.getWaitForCD(), 3);
}

TEST_F(ConfigFileTest, ValuesKeptWhenAFileNoLongerMentionsThem) {
    dir.load("maxCopies 2\nportNo 4000\n");
    // Replaces the file and reads it again into the same object, without the fresh start of load.
    // Settings the new text does not mention must keep their earlier values.
    dir.write("config", "verify off\n");
    config.readFiles();
    EXPECT_EQ(config.getMaxCopies(), 2);
    EXPECT_EQ(config.getActiveInt("portNo"), 4000);
    EXPECT_FALSE(config.getActiveBoolean("verify"));
    EXPECT_EQ(config.errorLevel, 0) << error();
}

TEST_F(ConfigFileTest, DeviceLinesCreateSpeedItems) {
    dir.load("device.ACMECD-RW4012A-1.CD-R = 12\n");
    EXPECT_EQ(config.getActiveInt("device.ACMECD-RW4012A-1.CD-R"), 12);
    // The device key is not built in, so reading it adds exactly one item to the table.
    EXPECT_EQ(config.getItemCount(), Config::builtInItemCount + 1);
    // A second read finds the item and sets it again.
    dir.write("config", "device.ACMECD-RW4012A-1.CD-R = 16\n");
    // The rule against repeats holds within one reading only. A second reading may set the same
    // item again and must not add another one.
    config.readFiles();
    EXPECT_EQ(config.getActiveInt("device.ACMECD-RW4012A-1.CD-R"), 16);
    EXPECT_EQ(config.errorLevel, 0) << error();

    dir.load("device.X.CD 4\ndevice.X.CD 8\n");
    EXPECT_EQ(error(), "Error in " + mainPath() +
                           ": line 2: \"device.X.CD=8\": device.X.CD already set in line 1");
}

TEST_F(ConfigFileTest, LongLinesAreReadAsSeveralLines) {
    // A line is read in pieces of at most 1023 bytes. "organization " takes 13 of them, which
    // leaves 1010 for the value. The other 490 become a line of their own, a key without a value,
    // which is why the message ends in an equals sign.
    std::string longValue(1500, 'x');
    dir.load("organization " + longValue + "\nportNo 7\n");
    // The first 1023 bytes make line 1, the rest line 2, the port line 3.
    EXPECT_EQ(std::string(config.getOrganization()), std::string(1023 - 13, 'x'));
    EXPECT_EQ(error(), "Error in " + mainPath() + ": line 2: \"" + std::string(1500 - 1010, 'x') +
                           "=\": unknown symbol");
    EXPECT_EQ(config.getActiveInt("portNo"), 7);
}

TEST_F(ConfigFileTest, MissingRootFileIsNoError) {
    dir.load("portNo 1\n");
    // Makes sure that the root file really is absent, or the test would say nothing.
    EXPECT_FALSE(dir.exists("config-root"));
    EXPECT_EQ(config.errorLevel, 0);
}

TEST_F(ConfigFileTest, ReadFileOfAMissingMainFileThrows) {
    dir.load("portNo 1\n");
    std::string path = dir.path("gone");
    try {
        config.readFile(path.c_str(), false);
        FAIL() << "no exception";
    } catch (Exception* e) {
        // The exception is thrown as a pointer, so the catcher owns it. The owner object frees it
        // at the end of the block, after the text has been compared.
        ExceptionPtr owned(e);
        EXPECT_EQ(std::string(e->cString()), "Cannot open the config file " + path);
    }
}

TEST_F(ConfigFileTest, UnwritableConfigDirectoryIsRecorded) {
    std::string path = dir.path("missing/config");
    // The environment variable names the main file and must be set before the load. The directory
    // in the path does not exist, so the file cannot be created. That is recorded as a problem of
    // level 100 and not thrown.
    setenv("TarvexdConfig", path.c_str(), 1);
    dir.load();
    EXPECT_EQ(config.errorLevel, 100);
    EXPECT_EQ(error(), "Cannot create configFile " + path);
    // The object is complete: every item still answers with its default.
    EXPECT_EQ(config.getActiveInt("portNo"), 12411);
}

}  // namespace
