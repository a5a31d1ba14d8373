// The editor password file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigTestDir.h"
#include "core/Exception.h"

namespace {

// Checks how the editor password is created, read and replaced. load puts a random one in place of
// a missing file or the default password, readPassword takes the text up to the first tab or line
// end, and writePassword replaces the whole file. The tests compare what config returns with the
// raw file, and need a load first so that config knows the directory.
std::string readPassword() {
    std::unique_ptr<String> p(config.readPassword());
    return p->cString();
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    // The mask keeps the set-id and sticky bits as well. A failed stat gives 0, which cannot pass
    // for 0600.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isEightCapitals(const std::string& s) {
    if (s.size() != 8) return false;
    for (char c : s)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

TEST(ConfigPasswordTest, StartWithoutPasswordFileCreatesARandomOne) {
    ConfigTestDir dir;
    dir.load();
    std::string first = dir.read("password");
    EXPECT_TRUE(isEightCapitals(first)) << first;
    EXPECT_EQ(modeOf(dir.path("password")), 0600u);
    EXPECT_EQ(readPassword(), first);

    // The build's default password is never left in force.
    dir.write("password", Config::defaultEditorPassword());
    dir.load();
    EXPECT_TRUE(isEightCapitals(dir.read("password")));
    EXPECT_NE(dir.read("password"), Config::defaultEditorPassword());
}

TEST(ConfigPasswordTest, ChosenPasswordIsKept) {
    ConfigTestDir dir;
    dir.write("password", "s3cret\nsecond line");
    dir.load();
    EXPECT_EQ(readPassword(), "s3cret");
    EXPECT_EQ(dir.read("password"), "s3cret\nsecond line");

    dir.write("password", "tab\there");
    // There is no load in between: readPassword looks at the file on each call.
    EXPECT_EQ(readPassword(), "tab");
}

TEST(ConfigPasswordTest, NoFileGivesTheDefault) {
    ConfigTestDir dir;
    dir.load();
    // The file has to go after the load, which would otherwise create a new one.
    std::filesystem::remove(dir.path("password"));
    EXPECT_EQ(readPassword(), TARVEX_EDITOR_PASSWORD);
    EXPECT_STREQ(Config::defaultEditorPassword(), TARVEX_EDITOR_PASSWORD);
}

TEST(ConfigPasswordTest, WritePasswordReplacesTheFile) {
    ConfigTestDir dir;
    dir.load();
    // The old content is longer and the mode wider than the expected result, so leftover text or a
    // kept 0644 would be noticed.
    dir.write("password", "old password that is long");
    chmod(dir.path("password").c_str(), 0644);
    config.writePassword("abc");
    EXPECT_EQ(dir.read("password"), "abc");
    EXPECT_EQ(modeOf(dir.path("password")), 0600u);
    EXPECT_EQ(readPassword(), "abc");
}

TEST(ConfigPasswordTest, UnwritableDirectoryIsReported) {
    ConfigTestDir dir;
    std::string path = dir.path("missing/config");
    // The variable must be set before load, which takes the path from it. The password file is
    // expected beside the configuration file, in a directory that does not exist.
    setenv("TarvexdConfig", path.c_str(), 1);
    dir.load();
    try {
        config.writePassword("abc");
        FAIL() << "no exception";
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        EXPECT_EQ(std::string(e->cString()),
                  "Cannot write password to " + dir.path("missing/password"));
    }
}

}  // namespace
