// Writing the editor's values back into an existing configuration file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "config/Config.h"
#include "config/ConfigTestDir.h"
#include "core/Exception.h"

namespace {

// Checks how rewriteFile puts the file values of the items into an existing configuration file
// without disturbing the rest. Each test loads a text, changes items through edit, which takes the
// same way through the editor value as a save, and compares the complete file afterwards.
// Comments, blank lines and settings outside the item table must come back as they were. The later
// tests look at the file itself: its mode, its owner, links to it and what happens when it is
// missing.
class ConfigRewriteTest : public ::testing::Test {
protected:
    // Sets the file value the way the editor's save does.
    static void edit(const char* key, const char* text) {
        ConfigItem* item = config.getItem(key);
        item->setEditorFromText(text);
        item->copyEditorToFile();
    }
    ConfigTestDir dir;
};

TEST_F(ConfigRewriteTest, OnlyTheChangedItemLineChanges) {
    const std::string original =
        "# Our writer server\n"
        "verifyPath=/usr/bin/Tarvexcheck\n"
        "Verify = on\n"
        "laser off\n"
        "maxCopies 3\n"
        "\n"
        "# portNo is the default\n"
        "organization ACME\n"
        "homeDir=/home/Tarvexd\n";
    dir.load(original);
    ASSERT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    edit("verify", "off");
    config.rewriteFile();
    std::string expected = original;
    // The 11 characters of "Verify = on" become "verify=off", so a rewritten line takes the
    // spelling of the table and has no blanks. The verifyPath line begins with the same letters
    // and must not be mistaken for it.
    expected.replace(expected.find("Verify = on"), 11, "verify=off");
    EXPECT_EQ(dir.read("config"), expected);
}

TEST_F(ConfigRewriteTest, NewValuesReplaceCommentedEntriesOrAreAppended) {
    // Only "#portNo 5555" counts as a commented entry for a changed item. The sentence about
    // showUsers and the longer name portNo2 do not match, and maxOpenSessions still has its
    // default. The last line has no line end, so one must be added before anything is appended.
    dir.load("#portNo 5555\n# showUsers is not here\nportNo2 = x\n#maxOpenSessions 3", "");
    edit("portNo", "8080");
    edit("showUsers", "off");
    edit("logoURL", "http://example.org/logo.png");
    edit("ejectOnDone", "on");  // the default: not written
    config.rewriteFile();
    EXPECT_EQ(dir.read("config"),
              "portNo=8080\n# showUsers is not here\nportNo2 = x\n#maxOpenSessions 3\n"
              "logoURL=http://example.org/logo.png\nshowUsers=off\n");
}

TEST_F(ConfigRewriteTest, SpeedLinesMoveToTheEndAndZeroSpeedsDisappear) {
    dir.load("device.A-1.CD-R = 12\nlogLevel 2\ndevice.A-1.CD-RW=4\ndevice.A-1.CD=16\n"
             "device.A-1.DVD=8\n");
    ASSERT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    // The remaining speeds are written at the end in table order. CD-RW disappears with its 0, but
    // the CD line is kept as "device.A-1.CD=0".
    edit("device.A-1.CD-R", "10");
    edit("device.A-1.CD-RW", "0");
    edit("device.A-1.CD", "0");
    config.rewriteFile();
    EXPECT_EQ(dir.read("config"),
              "logLevel=2\ndevice.A-1.CD=0\ndevice.A-1.CD-R=10\ndevice.A-1.DVD=8\n");
}

TEST_F(ConfigRewriteTest, GracetimeAndPasswordAreNeverWritten) {
    dir.load("portNo 1\n");
    // The file values are set directly, because copyEditorToFile leaves the password out. Even
    // with both values in place, neither line may be written.
    config.getItem("gracetime")->setFileFromText("2");
    edit("password", "secret");
    config.getItem("password")->setFileFromText("secret");
    config.rewriteFile();
    EXPECT_EQ(dir.read("config"), "portNo=1\n");
}

TEST_F(ConfigRewriteTest, ValuesCannotAddLines) {
    dir.load("portNo 1\n");
    // The value is cut at the line break. Written as it is, it would add a user line to the
    // configuration.
    edit("logoURL", "x\nuser=root");
    config.rewriteFile();
    EXPECT_EQ(dir.read("config"), "portNo=1\nlogoURL=x\n");
}

TEST_F(ConfigRewriteTest, FileModeIsKeptAndNoTemporaryIsLeft) {
    dir.load("portNo 1\n");
    // 0640 is neither the 0644 of a generated file nor the 0600 of the password file, so it can
    // only be there afterwards if the mode was kept.
    ASSERT_EQ(chmod(dir.path("config").c_str(), 0640), 0);
    edit("portNo", "2");
    config.rewriteFile();
    struct stat st;
    ASSERT_EQ(stat(dir.path("config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir)) {
        (void)e;
        entries++;
    }
    // config, greeting, waitForCD, password
    EXPECT_EQ(entries, 4);
}

TEST_F(ConfigRewriteTest, ALinkedFileStaysLinked) {
    dir.write("real-config", "portNo 1\n");
    std::filesystem::create_symlink(dir.path("real-config"), dir.path("config"));
    dir.load();
    edit("portNo", "3");
    config.rewriteFile();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("config")));
    EXPECT_EQ(dir.read("real-config"), "portNo=3\n");
}

TEST_F(ConfigRewriteTest, SpeedLinesAreFoundWhateverTheirCase) {
    dir.load("DEVICE.B.CD-RW=4\nDevice.B.CD-R 8\nlogLevel 2\n");
    ASSERT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    // The key is written in a third spelling and still finds the item. The other speed line keeps
    // the spelling it had in the file.
    edit("device.b.cd-rw", "0");
    config.rewriteFile();
    EXPECT_EQ(dir.read("config"), "logLevel=2\nDevice.B.CD-R=8\n");
}

// The server runs as its own user: the configuration directory is root's,
// the files in it are the server's (the generated file and the password
// file are given to it).  Saving must work without a right on the
// directory.
TEST_F(ConfigRewriteTest, FilesOfTheServerUserAreSavedInARootDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    const uid_t nobody = 65534;
    dir.load("portNo 1\n# kept\n");
    // Others may enter and list the directory but not write to it, so the child can open the files
    // but cannot create or rename one beside them.
    ASSERT_EQ(chmod(dir.dir.c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.path("config").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(dir.path("password").c_str(), nobody, nobody), 0);
    edit("portNo", "2");

    // Giving up root cannot be undone, so it happens in a child process and the parent stays able
    // to check and clean up.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        // The group has to change first, since after setuid the process no longer has the right to
        // do it. The code 10 keeps this failure apart from the results 1 to 3.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        try {
            config.rewriteFile();
        } catch (Exception* e) {
            delete e;
            code |= 1;
        }
        try {
            config.writePassword("NEWPASS");
        } catch (Exception* e) {
            delete e;
            code |= 2;
        }
        // _exit ends the child without running the exit handlers and destructors it shares with
        // the parent. The code adds up the failures, so 3 means that both saves failed.
        _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: rewriteFile failed, 2: writePassword failed";
    EXPECT_EQ(dir.read("config"), "portNo=2\n# kept\n");
    EXPECT_EQ(dir.read("password"), "NEWPASS");
    struct stat st;
    ASSERT_EQ(stat(dir.path("password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The owner has to stay the same, as a file that went back to root with mode 0600 could not be
    // read by the server.
    EXPECT_EQ(st.st_uid, nobody);
}

TEST_F(ConfigRewriteTest, MissingFileIsReported) {
    dir.load("portNo 1\n");
    // Unlike a load, which generates a missing file, a rewrite needs one to start from. It must
    // fail and leave nothing behind.
    std::filesystem::remove(dir.path("config"));
    try {
        config.rewriteFile();
        FAIL() << "no exception";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_EQ(std::string(e->cString()), "Cannot open " + dir.path("config"));
    }
    EXPECT_FALSE(dir.exists("config"));
}

}  // namespace
