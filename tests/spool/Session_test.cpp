/*
 * Drives a session through its file, link and track calls, then looks in the spool directory to
 * see what reached the disk. Uploads come from a temporary stream, and whatever is left in it
 * afterwards shows whether the session took exactly its own bytes, also when it refused them.
 * Client paths land in a data track, a numbered directory below dir. Several tests close the
 * session by resetting its pointer, because the info file and the removal of the directory are
 * checked only after that.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include "spool/SpoolFixture.h"

namespace {

class SessionTest : public OpenSessionTest {
public:
    // putFile from a stream that holds the data and then "NEXT\n"; returns
    // the failure text ("" on success) and checks the stream stayed in step.
    std::string put(const char* path, const std::string& data, int mode = 0644,
                    long long mtime = 1000000000) {
        FILE* in = stream(data);
        std::string err = failure(
            [&] { session->putFile(in, path, static_cast<long long>(data.size()), mode, mtime); });
        EXPECT_EQ(rest(in), "NEXT\n") << path;
        fclose(in);
        return err;
    }

};

}  // namespace

TEST_F(SessionTest, UploadsAreByteExactFromEmptyToSeveralPieces) {
    // The sizes sit on and next to 256 and 16384, where an off-by-one in buffering would show, and
    // the last one needs several pieces. The size is also the seed, so that the larger files
    // differ in content.
    const size_t sizes[] = {0, 1, 255, 256, 16383, 16384, 16385, 100000, 3 * 1048576 + 7};
    int n = 0;
    for (size_t size : sizes) {
        std::string data = randomBytes(size, static_cast<unsigned>(size));
        std::string path = "d" + std::to_string(n++) + "/file.bin";
        ASSERT_EQ(put(path.c_str(), data), "");
        EXPECT_EQ(readFile(dir + "/track001/" + path), data) << size;
    }
    EXPECT_EQ(session->files(), n);
}

TEST_F(SessionTest, TracksAreNumberedInOrderOfCreation) {
    ASSERT_EQ(put("a/b/c.txt", "abc"), "");
    EXPECT_EQ(readFile(dir + "/track001/a/b/c.txt"), "abc");
    EXPECT_EQ(session->files(), 1);
    // The type is given in capitals, but the file gets the ending ".iso".
    session->newTrack("ISO", false);
    FILE* in = stream("image");
    session->appendToTrack(in, 5);
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    EXPECT_EQ(readFile(dir + "/track002.iso"), "image");
    // The latest track is now an image, which cannot hold paths, so this upload starts a third
    // track instead of returning to track001.
    ASSERT_EQ(put("next", "x"), "");
    EXPECT_EQ(readFile(dir + "/track003/next"), "x");
    EXPECT_EQ(session->tracks(), 3);

    File* t = session->firstTrack();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), "track001");
    // nextTrack goes on from where firstTrack began, in order of number, and returns null after
    // the last track.
    t = session->nextTrack();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), "track002.iso");
    EXPECT_EQ(session->nextTrack()->getName(), "track003");
    EXPECT_EQ(session->nextTrack(), nullptr);
}

// A track type that is neither audio nor image ("Continue" is not the word
// "continue") makes a plain file track of the data; a data path after it
// starts the next track, a directory.
TEST_F(SessionTest, TrackOfAnyOtherTypeHoldsTheDataAsAPlainFile) {
    session->newTrack("Continue", false);
    FILE* in = stream("raw1");
    session->appendToTrack(in, 4);
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    in = stream("raw2");
    // Without a newTrack in between, the second append goes to the end of the same file.
    session->appendToTrack(in, 4);
    fclose(in);
    EXPECT_EQ(readFile(dir + "/track001"), "raw1raw2");
    session->newTrack("data", false);
    in = stream("");
    session->appendToTrack(in, 0);
    fclose(in);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/track002").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(put("f", "x"), "");
    EXPECT_EQ(readFile(dir + "/track003/f"), "x");
    EXPECT_EQ(session->tracks(), 3);
}

TEST_F(SessionTest, FirstTrackOfAnEmptySessionIsNull) {
    EXPECT_EQ(session->firstTrack(), nullptr);
}

TEST_F(SessionTest, FileReplacesADirectoryAndGetsModeAndTime) {
    session->mkdir("x/y", 0755, 12345);
    // The inner file makes x/y a directory with content, so putting a file at x has to delete a
    // whole tree first.
    ASSERT_EQ(put("x/y/inner", "i"), "");
    ASSERT_EQ(put("x", "file", 0640, 1111111111), "");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/track001/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1111111111);
    EXPECT_EQ(readFile(dir + "/track001/x"), "file");

    // Mode -1 only closes.
    session->putFileStart("plain");
    session->putFileContinue("pq", 2);
    session->putFileEnd(-1, 5);
    ASSERT_EQ(lstat((dir + "/track001/plain").c_str(), &st), 0);
    // The time 5 passed along with mode -1 must not have been applied.
    EXPECT_NE(st.st_mtime, 5);
    EXPECT_EQ(readFile(dir + "/track001/plain"), "pq");
}

TEST_F(SessionTest, MkdirSetsTimeAndRemoveDeletesTrees) {
    session->mkdir("m/n", 0700, 1234567890);
    struct stat st;
    // The time is read before anything is stored in m/n, since creating an entry changes the
    // directory's modification time.
    ASSERT_EQ(stat((dir + "/track001/m/n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    ASSERT_EQ(put("m/n/f", "f"), "");
    session->remove("m");
    EXPECT_FALSE(exists(dir + "/track001/m"));
    // Removing the whole data track empties it but keeps the track.
    ASSERT_EQ(put("g", "g"), "");
    session->remove("/");
    EXPECT_TRUE(exists(dir + "/track001"));
    EXPECT_FALSE(exists(dir + "/track001/g"));
}

TEST_F(SessionTest, ClientPathsStayInsideTheDataTrack) {
    EXPECT_EQ(put("../escape", "x"), "file name contains /../");
    EXPECT_EQ(put("a/../../escape", "x"), "file name contains /../");
    // This path names the track directory itself, so it passes the check for ".." and fails only
    // when the file is opened.
    EXPECT_EQ(put(".", "x"), "cannot open file");
    EXPECT_FALSE(exists(spool + "/escape"));
    // Absolute paths and "." parts are taken below the track.
    ASSERT_EQ(put("/etc/./passwd", "p"), "");
    EXPECT_EQ(readFile(dir + "/track001/etc/passwd"), "p");
    EXPECT_EQ(failure([&] { session->mkdir("..", 0755, 0); }), "file name contains /../");
    EXPECT_EQ(failure([&] { session->remove("x/.."); }), "file name contains /../");
    EXPECT_EQ(failure([&] { session->linkFile("/tmp", "../l"); }), "file name contains /../");
}

TEST_F(SessionTest, NothingIsWrittenThroughALinkedFile) {
    std::string outside = root + "/export";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/x", "original");
    // lib is now a symbolic link out of the spool. A path that passes through it would change the
    // exported directory, so put, mkdir and remove all have to stop at the link.
    session->linkFile(outside.c_str(), "lib");
    EXPECT_EQ(put("lib/x", "overwrite"), "file name contains link");
    EXPECT_EQ(failure([&] { session->mkdir("lib/sub", 0755, 0); }), "file name contains link");
    EXPECT_EQ(failure([&] { session->mkdir("lib", 0755, 0); }), "file name contains link");
    EXPECT_EQ(failure([&] { session->remove("lib/x"); }), "file name contains link");
    EXPECT_EQ(readFile(outside + "/x"), "original");
    EXPECT_FALSE(exists(outside + "/sub"));
    // Nor is the link itself replaced or removed.
    EXPECT_EQ(put("lib", "now a file"), "file name contains link");
    EXPECT_EQ(failure([&] { session->remove("lib"); }), "file name contains link");
    // A second link under the same name is refused as well, which leaves the first one in place.
    EXPECT_EQ(failure([&] { session->linkFile(outside.c_str(), "lib"); }), "file name contains link");
    EXPECT_TRUE(File(dir + "/track001/lib").isLink());
    EXPECT_EQ(readFile(outside + "/x"), "original");
}

TEST_F(SessionTest, LinkedDirectoryTrackIsNeverUsedAsDataTrack) {
    std::string outside = root + "/export";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    session->linkTrack(outside.c_str(), "data");
    EXPECT_TRUE(File(dir + "/track001").isLink());
    // track001 is a link to a directory outside, so the upload opens track002 rather than storing
    // f in the linked directory.
    ASSERT_EQ(put("f", "data"), "");
    EXPECT_FALSE(exists(outside + "/f"));
    EXPECT_EQ(readFile(dir + "/track002/f"), "data");
}

TEST_F(SessionTest, AppendingNeverWritesThroughALinkedTrack) {
    std::string image = root + "/image.iso";
    writeFile(image, "iso");
    session->linkTrack(image.c_str(), "iso");
    EXPECT_TRUE(File(dir + "/track001.iso").isLink());
    FILE* in = stream("more");
    // The refusal still takes the 4 announced bytes from the stream; otherwise they would be read
    // as the next command.
    EXPECT_EQ(failure([&] { session->appendToTrack(in, 4); }), "cannot store track");
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    EXPECT_EQ(readFile(image), "iso");
}

TEST_F(SessionTest, AppendWithoutTrackFailsAndKeepsStreamInStep) {
    // No track has been created yet, so the data has nowhere to go, but it is read all the same.
    FILE* in = stream("lost");
    EXPECT_EQ(failure([&] { session->appendToTrack(in, 4); }), "cannot store track");
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
}

TEST_F(SessionTest, ContinueWithoutStartFails) {
    EXPECT_EQ(failure([&] { session->putFileContinue("x", 1); }), "no open file");
    FILE* in = stream("abc");
    // Unlike putFileContinue, which gets its bytes from memory, putFileData has to read its 3
    // bytes off the stream before it fails.
    EXPECT_EQ(failure([&] { session->putFileData(in, 3); }), "no open file");
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
}

TEST_F(SessionTest, OversizedUploadIsRefusedBeforeWritingAndLeavesNoFile) {
    config.setItemFromText("maxMBytesPerSession", "1");
    ASSERT_EQ(put("old", "keep"), "");
    // One byte more than the 1 MB limit, so the announced size alone is enough to refuse it.
    std::string big(1048576 + 1, 'b');
    EXPECT_EQ(put("big", big), "session to big");
    EXPECT_FALSE(exists(dir + "/track001/big"));
    EXPECT_EQ(session->files(), 1);
    session->putFileStart("piece");
    std::string half(600 * 1024, 'h');
    // The first 600 KB fit. A second piece would bring the session to 1200 KB, over the 1024
    // allowed, so only that piece is refused and the file keeps the first.
    session->putFileContinue(half.data(), static_cast<int>(half.size()));
    EXPECT_EQ(failure([&] { session->putFileContinue(half.data(), static_cast<int>(half.size())); }),
              "session to big");
    // The file is still open after the refused piece and has to be ended.
    session->putFileEnd(0644, 0);
    EXPECT_EQ(readFile(dir + "/track001/piece"), half);
    // 600 KB for this file, and the 4 bytes of "old" count as one more.
    EXPECT_EQ(session->sizeInKBytes(), 601);
}

TEST_F(SessionTest, TruncatedStreamFailsWithoutLeavingAPartialFile) {
    // The empty tail makes the stream end after 5 of the 100 announced bytes.
    FILE* in = stream("short", "");
    EXPECT_EQ(failure([&] { session->putFile(in, "t", 100, 0644, 0); }),
              "unexpected end of inStream");
    fclose(in);
    EXPECT_FALSE(exists(dir + "/track001/t"));
}

TEST_F(SessionTest, CountersReachTheInfoFileThroughARename) {
    ASSERT_EQ(put("a", std::string(2048, 'a')), "");
    // The info file is read only after the session has been closed.
    session.reset();
    EXPECT_EQ(readFile(dir + "/Tarvexd.info"), "sizeInKBytes=2\nfiles=1\ntracks=1\n");
    // No temporary file is left behind.
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    // The two entries are track001 and Tarvexd.info; names that begin with a dot are not counted.
    EXPECT_EQ(entries, 2);
    // Opening the same owner and name again finds the earlier session, with its counters as they
    // were.
    session.reset(open(*store, 2, "u", "s"));
    EXPECT_EQ(session->files(), 1);
    EXPECT_EQ(session->sizeInKBytes(), 2);
}

TEST_F(SessionTest, RemoveSessionsDeletesTheDirectoryWhenItCloses) {
    // The session was opened with this setting off, so turning it on now must still affect the
    // close.
    config.setKey(0, "removeSessions", "on");
    ASSERT_EQ(put("a", "a"), "");
    session.reset();
    config.setKey(0, "removeSessions", "off");
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(store->getSessionsTotal(), 0);
}

// A spool on a 1 MiB file system: a write that meets a full disk makes room
// by deleting an inactive session, and fails cleanly when none is left.
TEST_F(SpoolTest, FullFileSystemEvictsThenRefuses) {
    std::string small = root + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    // Mounting needs rights that an ordinary user lacks; the test is then skipped instead of
    // failing.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Set before the Store is made, so that its sessions go to the small file system.
    config.setItemFromText("spoolDir", small.c_str());
    {
        Store store;
        {
            // The pointer ends with this block, which closes the session and makes it inactive,
            // and so open to eviction.
            std::unique_ptr<Session> old(open(store, 1, "u", "old"));
            FILE* in = stream(std::string(500 * 1024, 'o'));
            old->putFile(in, "f", 500 * 1024, 0644, 0);
            fclose(in);
        }
        std::unique_ptr<Session> s(open(store, 2, "u", "new"));
        // 500 KB are in use and 700 more exceed the 1024 KB of the file system, so this upload
        // succeeds only if u-old is deleted on the way.
        std::string data = randomBytes(700 * 1024);
        FILE* in = stream(data);
        s->putFile(in, "f", static_cast<long long>(data.size()), 0644, 0);
        EXPECT_EQ(rest(in), "NEXT\n");
        fclose(in);
        EXPECT_FALSE(exists(small + "/u-old"));
        EXPECT_EQ(readFile(small + "/u-new/track001/f"), data);

        in = stream(std::string(600 * 1024, 'x'));
        // 700 and 600 KB do not fit together, and the only session left is the open one, which
        // must not be evicted.
        EXPECT_EQ(failure([&] { s->putFile(in, "g", 600 * 1024, 0644, 0); }), "out of disk space");
        EXPECT_EQ(rest(in), "NEXT\n");
        fclose(in);
        EXPECT_EQ(readFile(small + "/u-new/track001/f"), data);
    }
    // The store, the session and the streams are gone by now, as files still open there would keep
    // the file system busy. It has to be unmounted before TearDown deletes the tree.
    umount(small.c_str());
}
