// The files a configuration directory gets when they are missing, and the
// HTML listing of the settings.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigTestDir.h"

namespace {

// Checks the text the configuration produces by itself: the files it writes for a missing or empty
// one, and the HTML listing of its settings. Each test makes a ConfigTestDir, may put files or a
// link in it, and calls load before it looks at the global config or the directory.
// expectedMainFile gives the complete main file, with group and user passed in because they depend
// on the accounts of the machine; the callers read them from config, so load has to come first.
// The files are compared as a whole, so a changed default, order or blank line fails every caller.
std::string expectedMainFile(const std::string& group, const std::string& user) {
    return "# Configuration of Tarvexd\n"
           "# See config.html for details\n\n"
           "\n# 1. Features\n\n"
           "audioCDSupport=on\nburnProof=off\ncdrdao=on\ncopySupport=on\nimageOnTheFly=on\n"
           "laser=on\nMP3decoding=on\nsimulation=off\nverify=on\n"
           "\n# 2. Server\n\n"
           "group=" + group + "\nuser=" + user + "\n"
           "portNo=12411\nstatusPortNo=0\nmaxOpenConnections=10\n"
           "\n# 3. Directories\n\n"
           "exportDir=/etc/Tarvexd/export\nhomeDir=/home/Tarvexd\nlogDir=/var/log/Tarvexd\n"
           "spoolDir=/var/spool/Tarvexd\n"
           "\n# 4. Cache\n\n"
           "maxMBytesInSpoolDir=4000\nmaxMBytesPerSession=800\nmaxOpenSessions=3\n"
           "reservedMBytes=10\n"
           "\n# 5. CD-ROM(s) and CD-writer(s)\n\n"
           "CDwriters=auto\ndefaultSpeed=4\nmaxSpeed=8\n"
           "\n# 6. Programs\n\n"
           "cdrdaoPath=/home/Tarvexd/bin/cdrdao\ncdrecordPath=/home/Tarvexd/bin/cdrecord\n"
           "dvd+rw-formatPath=/usr/bin/dvd+rw-format\n"
           "dvd+rw-mediainfoPath=/usr/bin/dvd+rw-mediainfo\ngrowisofsPath=/usr/bin/growisofs\n"
           "mkisofsPath=/usr/bin/mkisofs\nmpg123Path=/usr/bin/mpg123\nogg123Path=/usr/bin/ogg123\n"
           "soxPath=/usr/bin/sox\n"
           "\n# 7. Options\n\n"
           "anonymousUse=on\ncdrecordArgs=\n#debug=Process,Server::noDisc()\n"
           "#defaultFilesDir=/etc/Tarvexd/default_files\nejectOnDone=on\nejectOnReservation=on\n"
           "#eMailOnError=root@localhost\nlogLevel=1\n"
           "logoURL=http://@SERVER@:@PORT@/penguin.png\nmaxCopies=10\norganization=unknown\n"
           "removeSessions=off\nshowUsers=on\nwaitForCD=10\n";
}

TEST(ConfigGeneratedTest, EmptyDirectoryGetsAllFiles) {
    ConfigTestDir dir;
    dir.load();
    ASSERT_TRUE(dir.exists("config"));
    EXPECT_EQ(dir.read("config"), expectedMainFile(config.getGroup(), config.getUser()));
    struct stat st;
    ASSERT_EQ(stat(dir.path("config").c_str(), &st), 0);
    // The mask can only be read by setting one, so 022 is set and the old one put back at once.
    // The expected mode follows from it: a mask of 022 leaves 0644, a mask of 027 leaves 0640.
    mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

    EXPECT_EQ(dir.read("greeting"), "Welcome to Tarvexd.\n\nThis is the contents of " +
                                        dir.path("greeting") + ".\n");
    EXPECT_EQ(dir.read("waitForCD"),
              "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes "
              "minutes.\nPlease insert a CD-R(W) and wait until it is ejected!\n\n"
              "This is the contents of " + dir.path("waitForCD") + ".\n");
    EXPECT_FALSE(dir.exists("config-root"));

    // The generated file reads back cleanly; its "#" lines are comments.
    EXPECT_EQ(config.errorLevel, 0) << config.errorMessage.cString();
    // Both entries stand in the generated file behind a "#", so their sample values must not take
    // effect: debug is empty and the mail address is null.
    EXPECT_STREQ(config.debug, "");
    EXPECT_EQ(config.getEMailOnError(), nullptr);
}

TEST(ConfigGeneratedTest, GeneratedFileHonoursTheUmask) {
    ConfigTestDir dir;
    mode_t old = umask(077);  // the daemon's mask
    dir.load();
    // The mask belongs to the whole process. It is restored before the first ASSERT, which could
    // leave the test early and pass 077 on to later tests.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(dir.path("config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigGeneratedTest, EmptyFilesAreGeneratedExistingOnesKept) {
    ConfigTestDir dir;
    // A file of length zero is treated like a missing one and filled, while one with content stays
    // as it is.
    dir.write("config", "");
    dir.write("greeting", "");
    dir.write("waitForCD", "Hold on.\n");
    dir.load();
    EXPECT_EQ(dir.read("config"), expectedMainFile(config.getGroup(), config.getUser()));
    EXPECT_EQ(dir.read("greeting").rfind("Welcome to Tarvexd.\n", 0), 0u);
    EXPECT_EQ(dir.read("waitForCD"), "Hold on.\n");

    // One setting is enough to make the file count as present: a second read must not complete it
    // with the defaults.
    dir.write("config", "portNo 1\n");
    config.readFiles();
    EXPECT_EQ(dir.read("config"), "portNo 1\n");
}

TEST(ConfigGeneratedTest, AnEmptyLinkedFileIsFilledAndStaysLinked) {
    ConfigTestDir dir;
    dir.write("real-config", "");
    // The file has to be written through the link. Putting a new file in its place would turn the
    // link into a plain file and leave real-config empty.
    std::filesystem::create_symlink(dir.path("real-config"), dir.path("config"));
    dir.load();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("config")));
    EXPECT_EQ(dir.read("real-config"), expectedMainFile(config.getGroup(), config.getUser()));
}

TEST(ConfigGeneratedTest, RenderHtmlListsTheActiveValues) {
    ConfigTestDir dir;
    dir.load("portNo 999\norganization <b>ACME & Co</b>\n");
    // renderHtml hands over a String that the caller deletes. The text is copied to a std::string
    // for searching.
    std::unique_ptr<String> page(config.renderHtml());
    std::string html = page->cString();
    const std::string head =
        "<html>\n<head><title>Configuration of Tarvexd</title></head><body>\n\n"
        "<h1># Configuration of Tarvexd</h1>\n\n"
        "<h2># 1. Features</h2>\n"
        "audioCDSupport = on<br>\nburnProof = off<br>\n";
    EXPECT_EQ(html.substr(0, head.size()), head);
    // The heading is part of the searched text, so this also proves that group and user, which
    // follow it in the text form, are left out here.
    EXPECT_NE(html.find("<h2># 2. Server</h2>\nportNo = 999<br>\nstatusPortNo = 0<br>\n"
                        "maxOpenConnections = 10<br>\n<h2># 3. Directories</h2>\n"),
              std::string::npos);
    EXPECT_EQ(html.find("user = "), std::string::npos);  // text form only
    EXPECT_NE(html.find("growisofsPath = /usr/bin/growisofs<br>\n"), std::string::npos);
    EXPECT_NE(html.find("#eMailOnError = root@localhost<br>\n"), std::string::npos);
    // Values are shown as text, never as markup.
    EXPECT_NE(html.find("organization = &lt;b&gt;ACME &amp; Co&lt;/b&gt;<br>\n"),
              std::string::npos);
    const std::string tail = "waitForCD = 10<br>\n</body>\n</html>\n";
    EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
}

TEST(ConfigGeneratedTest, ListingFollowsTheSettings) {
    ConfigTestDir dir;
    // Each setting changes the listing in its own way: without DVD support the DVD programs
    // vanish, simulation shows the dummy as cdrecordPath, and a set mail address loses its "#".
    dir.load("DVDSupport off\nsimulation on\neMailOnError ops@example.org\n");
    std::unique_ptr<String> page(config.renderHtml());
    std::string html = page->cString();
    EXPECT_EQ(html.find("growisofsPath"), std::string::npos);
    EXPECT_EQ(html.find("dvd+rw-formatPath"), std::string::npos);
    EXPECT_NE(html.find("cdrecordPath = /home/Tarvexd/bin/cdrecord-dummy<br>\n"),
              std::string::npos);
    // The leading newline ties the match to the start of a line, so an entry still behind a "#"
    // would not be found.
    EXPECT_NE(html.find("\neMailOnError = ops@example.org<br>\n"), std::string::npos);
    EXPECT_EQ(html.find("#eMailOnError"), std::string::npos);
    EXPECT_NE(html.find("CDwriters = auto<br>\n"), std::string::npos);
}

}  // namespace
