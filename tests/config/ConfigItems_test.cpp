// The item table, the typed getters and their messages, the program paths
// and the fixed settings' defaults.

#include <gtest/gtest.h>

#include <strings.h>

#include <memory>
#include <string>

#include "ThrownBy.h"
#include "config/Config.h"
#include "config/ConfigTestDir.h"
#include "core/Boolean.h"
#include "core/Exception.h"
#include "core/Integer.h"

namespace {

// Checks the named settings behind the global config: their order and lookup, the typed getters,
// the defaults, the program paths and the separate values an item holds. An item has a default, a
// file, an editor and an active value; the getters read the active one, and the copy calls and
// activate move contents between the others. The fixture loads a new directory before each test.
// As config is shared by all tests, they count on that load to bring back the built-in items after
// one of them has changed or filled the table.
class ConfigItemsTest : public ::testing::Test {
protected:
    void SetUp() override { dir.load(); }
    ConfigTestDir dir;
};

TEST_F(ConfigItemsTest, BuiltInTableHas57SortedItems) {
    ASSERT_EQ(config.getItemCount(), Config::builtInItemCount);
    // Neighbours must be strictly ascending without regard to case. Equality fails too, so two
    // names that differ only in case cannot both be in the table.
    for (int i = 1; i < config.getItemCount(); i++)
        EXPECT_LT(strcasecmp(config.itemAt(i - 1)->name.cString(), config.itemAt(i)->name.cString()),
                  0)
            << config.itemAt(i)->name.cString();
}

TEST_F(ConfigItemsTest, LookupIgnoresCase) {
    EXPECT_EQ(config.getActiveInt("PORTNO"), 12411);
    // Two failed lookups would also be equal, both being -1; the next line rules that out.
    EXPECT_EQ(config.findItem("HttpDir"), config.findItem("httpDir"));
    EXPECT_GE(config.findItem("httpdir"), 0);
    EXPECT_TRUE(config.getActiveBoolean("dvdsupport"));
    EXPECT_EQ(config.findItem("nothing"), -1);
}

TEST_F(ConfigItemsTest, GetterFailuresNameTheirCause) {
    // The thrownBy calls run while the array is initialised, so the loop only compares stored
    // texts. A wrong type is reported with the name of the getter, a missing item with the key as
    // the caller wrote it.
    struct Case {
        const char* what;
        std::string message;
        std::string expected;
    } cases[] = {
        {"boolean of an integer", thrownBy([] { config.getActiveBoolean("portNo"); }),
         "invalid item in getActiveBoolean"},
        {"int of a boolean", thrownBy([] { config.getActiveInt("verify"); }),
         "invalid item in getActiveInt"},
        {"value of an integer", thrownBy([] { config.getActiveValue("portNo"); }),
         "invalid item in getActiveValue"},
        {"missing value", thrownBy([] { config.getActiveValue("nothing"); }),
         "nothing does not exist"},
        {"missing int", thrownBy([] { config.getActiveInt("logdirs"); }), "logdirs does not exist"},
        {"missing boolean", thrownBy([] { config.getActiveBoolean("x"); }), "x does not exist"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

TEST_F(ConfigItemsTest, DefaultsOfTheBuiltInItems) {
    struct Text { const char* key; std::string value; } texts[] = {
        {"cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"},
        {"cdrecordPath", ""},
        {"cdrecordSimulationPath", "/home/Tarvexd/bin/cdrecord-dummy"},
        {"exportDir", "/etc/Tarvexd/export"},
        {"httpDir", dir.dir + "/http"},
        {"logDir", "/var/log/Tarvexd"},
        {"logoURL", "http://@SERVER@:@PORT@/penguin.png"},
        {"overburnSupportArgs", "-dao -overburn"},
        {"rootGatePath", "/usr/bin/Tarvexgate"},
        {"spoolDir", "/var/spool/Tarvexd"},
        {"verifySimulationPath", "/usr/bin/Tarvexcheck-dummy"},
        {"TarvexappDir", "Tarvexapp"},
        {"password", ""},
    };
    // The generated file of the fixture sets cdrdaoPath and cdrecordPath, so
    // the built-in defaults are read from their own slot.
    for (const Text& t : texts) {
        // textOf returns a new String that the caller owns. Reading the active value instead would
        // give /home/Tarvexd/bin/cdrecord for cdrecordPath, whose default is empty.
        std::unique_ptr<String> text(ConfigItem::textOf(config.getItem(t.key)->defaultValue));
        EXPECT_EQ(text->cString(), t.value) << t.key;
    }

    struct Int { const char* key; int value; } ints[] = {
        {"gracetime", 9}, {"logLevel", 1}, {"maxMBytesInSpoolDir", 4000},
        {"maxMBytesPerSession", 800}, {"maxOpenConnections", 10}, {"maxOpenSessions", 3},
        {"portNo", 12411}, {"reservedMBytes", 10},
    };
    // These are active values. The generated file repeats most of them, but it has no gracetime
    // line, so the 9 cannot come from there.
    for (const Int& i : ints) EXPECT_EQ(config.getActiveInt(i.key), i.value) << i.key;

    struct Bool { const char* key; bool value; } bools[] = {
        {"anonymousUse", true}, {"ATAPIRawDeviceSupport", false}, {"burnProof", false},
        {"managedAccounts", false}, {"oggDecoding", true}, {"overburnSupport", false},
        {"simulation", false}, {"useUTF8", false}, {"writeProtection", true},
    };
    for (const Bool& b : bools) EXPECT_EQ(config.getActiveBoolean(b.key), b.value) << b.key;

    // These settings can also be read as plain fields of config, which must agree with the items
    // of the same name.
    EXPECT_EQ(config.logLevel, 1);
    EXPECT_EQ(config.maxMBytesInSpoolDir, 4000);
    EXPECT_EQ(config.maxMBytesPerSession, 800);
    EXPECT_EQ(config.reservedMBytes, 10);
    ASSERT_NE(config.debug, nullptr);
    EXPECT_STREQ(config.debug, "");
}

TEST_F(ConfigItemsTest, FixedSettingsDefaults) {
    EXPECT_EQ(config.getAccountsFile(), dir.path("accounts"));
    EXPECT_EQ(config.getGreetingFile(), dir.path("greeting"));
    EXPECT_EQ(config.getWaitForCDFile(), dir.path("waitForCD"));
    EXPECT_EQ(config.configPath, dir.path("config"));
    // configDir ends in a slash, unlike the path kept by the fixture, so a file name can be
    // appended directly.
    EXPECT_EQ(std::string(config.configDir.cString()), dir.dir + "/");
    EXPECT_STREQ(config.getCdrecordArgs(), "");
    // The generated file has this entry behind a "#" and the getter still returns the path, so it
    // is a real default. The mail address below is commented out in the same way but stays null.
    EXPECT_STREQ(config.getDefaultFilesDir(), "/etc/Tarvexd/default_files");
    EXPECT_EQ(config.getDefaultSpeed(), 4);
    EXPECT_EQ(config.getEMailOnError(), nullptr);
    EXPECT_STREQ(config.getHomeDir(), "/home/Tarvexd");
    EXPECT_TRUE(config.getImageOnTheFly());
    EXPECT_TRUE(config.getLaser());
    EXPECT_EQ(config.getMaxCopies(), 10);
    EXPECT_EQ(config.maxSpeed, 8);
    EXPECT_STREQ(config.getOrganization(), "unknown");
    EXPECT_FALSE(config.getRemoveSessions());
    EXPECT_EQ(config.getStatusPortNo(), 0);
    EXPECT_EQ(config.getWaitForCD(), 10);
    // After a plain load no tool has been asked for its version: two entries hold just the program
    // name, and the one for sox is empty.
    EXPECT_STREQ(config.programVersions[Config::cdrecordVersion].cString(), "cdrecord");
    EXPECT_STREQ(config.programVersions[Config::mkisofsVersion].cString(), "mkisofs");
    EXPECT_STREQ(config.programVersions[Config::soxVersion].cString(), "");
}

TEST_F(ConfigItemsTest, UnknownUserAndGroupFallBackToIdZero) {
    // "cdwriter" does not exist on a test machine; the names of id 0 are used.
    std::unique_ptr<String> root(Config::userNameOf(0));
    // The name is dereferenced further down, so a null here has to end the test.
    ASSERT_TRUE(root);
    // An empty text from thrownBy means that nothing was thrown, so the account exists and the
    // fallback would not be used.
    if (thrownBy([] { Config::userIdOf("cdwriter"); }).empty()) GTEST_SKIP() << "cdwriter exists";
    EXPECT_EQ(config.getUserId(), 0);
    // The expected name comes from the lookup of id 0 and not from a literal, so the test does not
    // depend on what that account is called.
    EXPECT_STREQ(config.getUser(), root->cString());
    EXPECT_EQ(config.getGroupId(), 0);
    EXPECT_EQ(Config::userIdOf(root->cString()), 0);
    EXPECT_EQ(thrownBy([] { Config::userIdOf("no-such-user-x"); }), "Unknown user: no-such-user-x");
    EXPECT_EQ(thrownBy([] { Config::groupIdOf("no-such-group-x"); }),
              "Unknown group: no-such-group-x");
    // The two directions report failure differently: an unknown id gives null, an unknown name
    // throws.
    EXPECT_EQ(Config::userNameOf(-42), nullptr);
}

TEST_F(ConfigItemsTest, ProgramPaths) {
    // The tool name plus "Path" is the item looked up, as the last message of this test shows.
    // With simulation on, an item such as cdrdaoSimulationPath takes precedence where there is
    // one. The mkisofs rows give the same path in both modes, and it is not the /usr/bin/mkisofs
    // that the generated file sets as mkisofsPath.
    struct Case {
        bool simulation;
        const char* tool;
        const char* expected;
    } cases[] = {
        {true, "cdrecord", "/home/Tarvexd/bin/cdrecord-dummy"},
        {true, "cdrdao", "/home/Tarvexd/bin/cdrdao-dummy"},
        {true, "mpg123", "/usr/bin/mpg123"},  // no simulation item
        {true, "mkisofs", "/home/Tarvexd/bin/mkisofs"},
        {true, "growisofs", "/home/Tarvexd/bin/growisofs-dummy"},
        {true, "verify", "/usr/bin/Tarvexcheck-dummy"},
        {false, "cdrdao", "/home/Tarvexd/bin/cdrdao"},
        {false, "cdrecord", "/home/Tarvexd/bin/cdrecord"},
        {false, "growisofs", "/usr/bin/growisofs"},
        {false, "mkisofs", "/home/Tarvexd/bin/mkisofs"},
        {false, "dvd+rw-mediainfo", "/usr/bin/dvd+rw-mediainfo"},
        {false, "setScheduler", "/usr/bin/setScheduler"},
        {false, "verify", "/usr/bin/Tarvexcheck"},
    };
    for (const Case& c : cases) {
        // The text becomes the active value at once, without a separate activate, so the next call
        // already sees the new mode.
        config.setItemFromText("simulation", c.simulation ? "on" : "off");
        std::unique_ptr<String> path(config.getProgramPath(c.tool));
        EXPECT_STREQ(path->cString(), c.expected) << c.tool << " simulation " << c.simulation;
    }
    // The delete frees the result in case the call returns instead of throwing.
    EXPECT_EQ(thrownBy([] { delete config.getProgramPath("cdrtool"); }),
              "cdrtoolPath does not exist");
}

TEST_F(ConfigItemsTest, AddItemRefusesDuplicatesIgnoringCase) {
    EXPECT_EQ(thrownBy([] { config.addItem(ConfigItem::newBoolean("Verify", false)); }),
              "Verify already exists");
    // The refused item carried false, so a count that stays the same and a verify that is still
    // true show that the old item was neither doubled nor overwritten.
    EXPECT_EQ(config.getItemCount(), Config::builtInItemCount);
    EXPECT_TRUE(config.getActiveBoolean("verify"));
}

TEST_F(ConfigItemsTest, TableFullRefusesTheItemWithoutOverrun) {
    int added = 0;
    while (config.getItemCount() < Config::maxItems) {
        // The number in the name is 1000 plus the value, so device.T1005.CD holds 5, which is
        // checked after the refusal.
        std::string name = "device.T" + std::to_string(1000 + added) + ".CD";
        config.addItem(ConfigItem::newInteger(name.c_str(), added));
        added++;
    }
    EXPECT_EQ(added, Config::maxItems - Config::builtInItemCount);
    // A name that sorts first would shift the whole table.
    EXPECT_EQ(thrownBy([] { config.addItem(ConfigItem::newInteger("aaa.first", 1)); }),
              "aaa.first: too many configuration items");
    EXPECT_EQ(config.getItemCount(), Config::maxItems);
    EXPECT_EQ(config.findItem("aaa.first"), -1);
    // A shift begun before the limit was noticed would have lost or moved entries, so items from
    // different parts of the table are looked up again.
    EXPECT_EQ(config.getActiveInt("device.T1005.CD"), 5);
    EXPECT_EQ(config.getActiveInt("portNo"), 12411);
    EXPECT_TRUE(config.getActiveBoolean("writeProtection"));
}

TEST_F(ConfigItemsTest, ItemSlotsCopyContentsAndKeepTheirObjects) {
    ConfigItem* verify = config.getItem("verify");
    Object* active = verify->activeValue;
    verify->setFileFromText("OFF");
    EXPECT_TRUE(config.getActiveBoolean("verify"));  // not active yet
    verify->activate();
    // activate changes the contents of the existing object. Code that keeps the pointer goes on
    // seeing the current value.
    EXPECT_EQ(verify->activeValue, active);
    EXPECT_FALSE(config.getActiveBoolean("verify"));

    ConfigItem* port = config.getItem("portNo");
    // The whole text has to be a number; leading digits are not enough. A failed conversion leaves
    // the old 12411 in place.
    EXPECT_EQ(thrownBy([port] { port->setFileFromText("12a"); }), "invalid integer <12a>");
    EXPECT_EQ(static_cast<Integer*>(port->fileValue)->value, 12411);
    EXPECT_EQ(thrownBy([verify] { verify->setEditorFromText("yes"); }), "invalid boolean");

    // The copies are tried in both directions with different numbers: 99 goes from the editor to
    // the file, then 7 from the file to the editor. A copy running the wrong way would show the
    // other number.
    port->setEditorFromText("99");
    port->copyEditorToFile();
    EXPECT_EQ(static_cast<Integer*>(port->fileValue)->value, 99);
    port->setFileFromText("7");
    port->copyFileToEditor();
    EXPECT_EQ(static_cast<Integer*>(port->editorValue)->value, 7);

    // The editor's password field never reaches the file value.
    ConfigItem* password = config.getItem("password");
    password->setEditorFromText("secret");
    password->copyEditorToFile();
    EXPECT_STREQ(static_cast<String*>(password->fileValue)->cString(), "");
}

TEST_F(ConfigItemsTest, TextsHandedOutSurviveAChange) {
    const char* before = config.getActiveValue("logDir");
    config.setItemFromText("logDir", "/tmp/elsewhere");
    // The old pointer must still lead to the old text, so a changed value needs storage of its own
    // and may not overwrite or free the text already handed out.
    EXPECT_STREQ(before, "/var/log/Tarvexd");
    EXPECT_STREQ(config.getActiveValue("logDir"), "/tmp/elsewhere");

    const char* debugBefore = config.debug;
    config.setItemFromText("debug", "Process");
    EXPECT_STREQ(debugBefore, "");
    // The field is pointed at the new text, so a caller who wants the current setting has to read
    // config.debug again.
    EXPECT_STREQ(config.debug, "Process");
    config.setItemFromText("logLevel", "6");
    EXPECT_EQ(config.logLevel, 6);
}

}  // namespace
