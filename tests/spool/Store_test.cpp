/*
 * Runs the spool store against a real directory and compares its counters with the files that
 * result. A session comes from createSession or the fixture's open, both of which pass the
 * admission queue under a connection number; data then flows from a stream through putFile into
 * numbered tracks. Deleting the Session closes it, which writes the info file and frees its slot,
 * so the scope of each pointer is part of the test. Tests that limit slots or space change the
 * global config before they construct the Store. The global writerStatus throttles writes, and the
 * test that uses it sets it back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "server/WriterStatus.h"
#include "spool/Queue.h"
#include "spool/SpoolFixture.h"

// The drive status table normally comes with the connection handlers, which
// this program does not link.
WriterStatus writerStatus[Config::maxWriters];

namespace {

// The caller owns the returned String, so its text is copied before String::free releases it.
std::string idOf(const char* owner, const char* name) {
    String* s = Store::sessionId(owner, name);
    std::string id = s->cString();
    String::free(s);
    return id;
}

// Puts `kb` KiB of data into a new session of the store and closes it.  The
// pause keeps the sessions' change times apart (the file system's clock is
// coarse), so that their age order is certain.
void fill(SpoolTest* t, Store& store, int no, const char* name, int kb) {
    (void)t;
    usleep(20000);
    // The session closes when s goes out of scope at the end of the function. Until then it counts
    // as active and can be neither evicted nor removed.
    std::unique_ptr<Session> s(store.createSession(no, nullptr, SpoolTest::noWait, "u", name, false));
    std::string data(static_cast<size_t>(kb) * 1024, 'x');
    FILE* in = SpoolTest::stream(data);
    s->putFile(in, "f", static_cast<long long>(data.size()), 0644, 1000);
    fclose(in);
}

}  // namespace

// A "/" or "-" inside either part becomes "_", so the first "-" of an ID is the one that joins
// owner and name. The whole ID is cut to 64 characters: 70 times "o" leaves 63 plus the "-", with
// no room for the name, while "o-" leaves 62 characters of it.
TEST(StoreSessionId, ReplacesSeparatorsAndCutsLength) {
    struct Case {
        std::string owner, name, id;
    } cases[] = {
        {"a/b", "x-y", "a_b-x_y"},
        {":host-1", "0007", ":host_1-0007"},
        {"", "n", "-n"},
        {std::string(70, 'o'), "n", std::string(63, 'o') + "-"},
        {"o", std::string(80, 'n'), "o-" + std::string(62, 'n')},
    };
    for (const Case& c : cases) EXPECT_EQ(idOf(c.owner.c_str(), c.name.c_str()), c.id) << c.owner;
}

using StoreTest = SpoolTest;

TEST_F(StoreTest, NewSessionCreatesDirectoryAndInfoFileWrittenOnClose) {
    Store store;
    Session* s = open(store, 1, "alice", "disc");
    std::string dir = spool + "/alice-disc";
    // While the session is open its info file reads as empty; the counters reach it only on close.
    EXPECT_EQ(readFile(dir + "/Tarvexd.info"), "");
    EXPECT_TRUE(store.isActive("alice-disc"));
    EXPECT_EQ(store.getOpenSessions(), 1);
    FILE* in = stream(std::string(3000, 'a'));
    s->putFile(in, "a/b/c.txt", 3000, 0644, 1000);
    fclose(in);
    delete s;
    // 3000 bytes count as 3 KiB because sizes are rounded up.
    EXPECT_EQ(readFile(dir + "/Tarvexd.info"), "sizeInKBytes=3\nfiles=1\ntracks=1\n");
    EXPECT_EQ(store.getOpenSessions(), 0);
    // 1000 is also the rank of the refused numbers in the admission test below: the connection
    // keeps no place in the queue.
    EXPECT_EQ(store.rankOf(1), 1000);
    EXPECT_EQ(store.getSessionsTotal(), 1);
    EXPECT_EQ(store.getSizeInKBytes(), 3);
}

TEST_F(StoreTest, ReopenContinuesWithCountersFromInfoFileInAnyCaseAndOrder) {
    std::string dir = spool + "/bob-cd";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The parser has to skip the comment line and the unknown key, ignore case and leading blanks,
    // and accept "=", "==" or a tab between key and value.
    writeFile(dir + "/Tarvexd.info", "# old\n  TRACKS = 2\nFiles==5\nsizeinkbytes\t7\nother=9\n");
    Store store;
    // The constructor already counts sessions found on disk, before any of them is opened.
    EXPECT_EQ(store.getSessionsTotal(), 1);
    EXPECT_EQ(store.getSizeInKBytes(), 7);
    std::unique_ptr<Session> s(open(store, 1, "bob", "cd"));
    EXPECT_EQ(s->files(), 5);
    EXPECT_EQ(s->tracks(), 2);
    EXPECT_EQ(s->sizeInKBytes(), 7);
    // Closes the session first, since an ID that is still active cannot be opened a second time.
    s.reset();
    EXPECT_EQ(store.getSessionsTotal(), 1);

    // discardOld starts afresh.
    s.reset(open(store, 2, "bob", "cd", true));
    EXPECT_EQ(s->files(), 0);
    EXPECT_EQ(s->tracks(), 0);
    EXPECT_EQ(s->sizeInKBytes(), 0);
    // The 7 KiB of the old content leave the store's total at once, while the new session is still
    // open.
    EXPECT_EQ(store.getSizeInKBytes(), 0);
}

TEST_F(StoreTest, ReopenedSessionNeverReusesAnExistingTrackNumber) {
    // The server stopped while the session was open: the info file is older
    // than the tracks on disk.
    std::string dir = spool + "/u-s";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/track001").c_str(), 0700), 0);
    writeFile(dir + "/track002.iso", "image");
    // The info file claims one track, but the disk holds track001 and track002.iso. The higher
    // number wins, so counting resumes at 2 and the next file goes to track003. Directories and
    // images share one numbering.
    writeFile(dir + "/Tarvexd.info", "tracks=1\n");
    Store store;
    std::unique_ptr<Session> s(open(store, 1, "u", "s"));
    EXPECT_EQ(s->tracks(), 2);
    FILE* in = stream("new");
    s->putFile(in, "x", 3, 0644, 0);
    fclose(in);
    EXPECT_EQ(readFile(dir + "/track002.iso"), "image");
    EXPECT_EQ(readFile(dir + "/track003/x"), "new");
}

TEST_F(StoreTest, AdmissionFailuresLeaveSlotsAndQueueUnchanged) {
    Store store;
    // A plain file sits where the session directory would have to be, so the open fails after the
    // number was given to the store.
    writeFile(spool + "/u-plain", "not a session");
    EXPECT_EQ(failure([&] { open(store, 1, "u", "plain"); }), "Cannot get session directory.");
    EXPECT_EQ(store.rankOf(1), 1000);

    // This session stays open through the following checks, so exactly one slot must remain in use
    // after each refusal.
    std::unique_ptr<Session> s(open(store, 2, "u", "x"));
    EXPECT_EQ(failure([&] { open(store, 3, "u", "x"); }), "The session ID is already active.");
    EXPECT_EQ(failure([&] { store.remove("u-x"); }), "Cannot remove an active session.");
    EXPECT_EQ(store.rankOf(3), 1000);
    EXPECT_EQ(store.getOpenSessions(), 1);

    // A nonzero result from the wait callback gives up the wait; zero lets the connection in.
    auto cancel = [](Queue*, int) { return 1; };
    EXPECT_EQ(failure([&] { store.createSession(4, nullptr, cancel, "u", "y", false); }),
              "Waiting for session cancelled.");
    EXPECT_EQ(store.rankOf(4), 1000);
    // The directory must not be made before admission, or a cancelled wait would leave an empty
    // session behind.
    EXPECT_FALSE(exists(spool + "/u-y"));
}

TEST_F(StoreTest, SecondConnectionWaitsForTheOnlySlot) {
    config.setItemFromText("maxOpenSessions", "1");
    Store store;
    std::unique_ptr<Session> first(open(store, 1, "u", "a"));
    // -1 means that the callback has not run yet.
    std::atomic<int> seenRank{-1};
    std::atomic<bool> admitted{false};
    // Admits the caller once its rank is within the limit passed in. It gives up after 3000 rounds
    // of 10 ms, about 30 s, so a slot that is never freed cannot hang the test.
    auto poll = [&](Queue* q, int limit) {
        for (int i = 0; i < 3000; ++i) {
            int rank = q->getRank(2);
            if (seenRank < 0) seenRank = rank;
            if (rank <= limit) return 0;
            usleep(10000);
        }
        return 1;
    };
    std::thread second([&] {
        // The new session is deleted at once, which returns the slot and lets the final count
        // reach 0.
        delete store.createSession(2, nullptr, poll, "u", "b", false);
        admitted = true;
    });
    // Waits up to 5 s until the second connection is seen in the queue. Without this, admitted
    // could be false merely because the thread had not started.
    for (int i = 0; i < 500 && seenRank < 0; ++i) usleep(10000);
    EXPECT_EQ(seenRank, 1);
    EXPECT_FALSE(admitted);
    // Frees the only slot. It has to come before join, which would otherwise wait until the
    // callback gives up.
    first.reset();
    second.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(store.getOpenSessions(), 0);
}

TEST_F(StoreTest, ListsAndDescribesTheOwnersSessions) {
    Store store;
    fill(this, store, 1, "one", 2);
    fill(this, store, 2, "two", 1);
    // The name starts with "u" but not with "u-", so a match on the owner without the separator
    // would list it wrongly.
    writeFile(spool + "/ux-other", "");
    String* names[10];
    int n = store.listSessions("u", names, 10);
    std::set<std::string> got;
    for (int i = 0; i < n; ++i) {
        got.insert(names[i]->cString());
        // The caller owns the names that listSessions stores in the array.
        delete names[i];
    }
    EXPECT_EQ(got, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(store.listSessions("u", names, 1), 1);
    delete names[0];

    // Starting from -1 shows that sessionInfo sets all three values, also the zeros it gives for a
    // missing session.
    int files = -1, tracks = -1, size = -1;
    store.sessionInfo("u", "one", &files, &tracks, &size);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(size, 2);
    store.sessionInfo("u", "missing", &files, &tracks, &size);
    EXPECT_EQ(files + tracks + size, 0);
}

TEST_F(StoreTest, QuotaEvictsLeastRecentlyUsedInactiveSessionsFirst) {
    config.setItemFromText("maxMBytesInSpoolDir", "1");  // 1024 KiB
    Store store;
    // Three sessions of 300 KiB make 900. The 200 KiB written below would bring 1100, over the
    // limit of 1024, and evicting one session brings it down to 800, so only "b" may go.
    fill(this, store, 1, "a", 300);
    fill(this, store, 2, "b", 300);
    fill(this, store, 3, "c", 300);
    // Using "a" again makes "b" the least recently used.
    usleep(20000);
    // Opening and closing is enough to renew the age; no data is written.
    delete open(store, 4, "u", "a");
    std::unique_ptr<Session> d(open(store, 5, "u", "d"));
    std::string data(200 * 1024, 'd');
    FILE* in = stream(data);
    d->putFile(in, "f", static_cast<long long>(data.size()), 0644, 0);
    // The marker behind the data is still unread, so putFile took exactly the announced number of
    // bytes.
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    EXPECT_FALSE(exists(spool + "/u-b"));
    EXPECT_TRUE(exists(spool + "/u-a"));
    EXPECT_TRUE(exists(spool + "/u-c"));
    EXPECT_EQ(readFile(spool + "/u-d/track001/f"), data);
    EXPECT_LE(store.getSizeInKBytes(), 1024);
}

TEST_F(StoreTest, FullSpoolWithOnlyOpenSessionsRefusesTheWrite) {
    config.setItemFromText("maxMBytesInSpoolDir", "1");
    Store store;
    std::unique_ptr<Session> a(open(store, 1, "u", "a"));
    std::unique_ptr<Session> b(open(store, 2, "u", "b"));
    std::string data(600 * 1024, 'x');
    // One stream carries both uploads in a row. Together they need 1200 KiB of the 1024 allowed,
    // and eviction cannot help because both sessions are open.
    FILE* in = stream(data + data);
    a->putFile(in, "f", static_cast<long long>(data.size()), 0644, 0);
    EXPECT_EQ(failure([&] { b->putFile(in, "g", static_cast<long long>(data.size()), 0644, 0); }),
              "out of disk space");
    // The refused upload is still read to its end, so that the next item on the stream is found in
    // the right place.
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    EXPECT_EQ(readFile(spool + "/u-a/track001/f"), data);
    // Nothing of the refused upload is counted or left as a partial file,
    // not even the pieces that were written before the quota was reached.
    EXPECT_EQ(store.getSizeInKBytes(), 600);
    EXPECT_FALSE(exists(spool + "/u-b/track001/g"));
    EXPECT_EQ(b->files(), 0);
    EXPECT_EQ(b->sizeInKBytes(), 0);
    EXPECT_EQ(a->sizeInKBytes(), 600);
}

TEST_F(StoreTest, ImageFileOnTheSpoolLowersTheQuota) {
    config.setKey(0, "imageOnTheFly", "off");
    config.setItemFromText("maxMBytesInSpoolDir", "100");
    config.setItemFromText("maxMBytesPerSession", "10");
    // The store looks at the writers' image files while it is constructed, so the count is 1 just
    // for that moment and then goes back to 0 for the other tests.
    config.writerCount = 1;
    config.writers[0].imageFile.assign((spool + "/cdimage0.iso").c_str());
    Store store;
    config.writerCount = 0;
    // 100 MB less the 10 MB that one session, and so one image, may take leaves 90 MB, given here
    // in KiB.
    EXPECT_EQ(store.getMaxSizeInKBytes(), 90 * 1024);
    EXPECT_TRUE(exists(spool + "/cdimage0.iso"));
    EXPECT_EQ(store.getSessionsTotal(), 0);
}

TEST_F(StoreTest, RemoveDeletesTheTreeWithoutFollowingLinks) {
    std::string outside = root + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/keep", "precious");
    Store store;
    {
        std::unique_ptr<Session> s(open(store, 1, "u", "s"));
        // The link points to a directory outside the spool. A removal that descended into it would
        // delete "keep".
        s->linkFile(outside.c_str(), "link");
        s->mkdir("deep/er/est", 0755, 0);
    }
    store.remove("u-s");
    EXPECT_FALSE(exists(spool + "/u-s"));
    EXPECT_EQ(readFile(outside + "/keep"), "precious");
    EXPECT_EQ(store.getSessionsTotal(), 0);
}

TEST_F(StoreTest, RebuildLeavesNoStoreWhenTheSpoolIsMissing) {
    config.setItemFromText("spoolDir", (root + "/missing").c_str());
    Store::rebuild();
    EXPECT_EQ(theStore, nullptr);
    // Trailing slashes are dropped, so the spool directory compares equal to the plain path.
    config.setItemFromText("spoolDir", (spool + "///").c_str());
    Store::rebuild();
    ASSERT_NE(theStore, nullptr);
    EXPECT_EQ(std::string(theStore->getSpoolDir()), spool);
    delete theStore;
}

TEST_F(StoreTest, WritesPauseWhileAWriterIsShortOfData) {
    Store store;
    std::unique_ptr<Session> s(open(store, 1, "u", "s"));
    // The file is started before the writer runs short, so the call that has to wait is
    // putFileContinue.
    s->putFileStart("f");
    config.writerCount = 1;
    writerStatus[0].activity = WriterStatus::writing;
    writerStatus[0].fifo = 50;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        s->putFileContinue("abc", 3);
        done = true;
    });
    // Long enough that an unthrottled write of three bytes would have finished.
    usleep(1500000);
    EXPECT_FALSE(done);
    // The refilled buffer releases the waiting thread; joining before this would block.
    writerStatus[0].fifo = 100;
    writer.join();
    EXPECT_TRUE(done);
    // The status table and the writer count are global, so they are put back for the tests that
    // follow.
    writerStatus[0].activity = WriterStatus::idle;
    config.writerCount = 0;
    s->putFileEnd(0600, 0);
    EXPECT_EQ(readFile(spool + "/u-s/track001/f"), "abc");
}
