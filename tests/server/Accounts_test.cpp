// The accounts file: its format as earlier servers wrote it, the password
// hash, lookups and rewrites, and what a failed or concurrent write leaves.

#include <gtest/gtest.h>

#include <crypt.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"
#include "ThrownBy.h"
#include "config/Config.h"
#include "config/ConfigTestDir.h"
#include "core/Exception.h"
#include "server/AccountPassword.h"
#include "server/Accounts.h"

namespace {

// The hash as libcrypt computes it, for comparison with the server's.
std::string libcryptHash(const char* clear) {
    // The structure is large, so it goes on the heap, and crypt_r wants it zeroed before its first
    // use. The result points into it, so the text is copied into a string before the structure is
    // freed.
    auto data = std::make_unique<struct crypt_data>();
    memset(data.get(), 0, sizeof(struct crypt_data));
    const char* r = crypt_r(clear, "VK", data.get());
    EXPECT_NE(r, nullptr);
    std::string s = r != nullptr ? r : "";
    // A DES result has 13 characters, the two of the salt and eleven of hash. The accounts file
    // holds only the eleven, so the salt is checked and then cut off.
    EXPECT_EQ(s.substr(0, 2), "VK");
    return s.substr(2);
}

// This form of hash() hands over a new String that the caller has to delete, which the unique_ptr
// does.
std::string hashOf(const char* clear) {
    std::unique_ptr<String> h(AccountPassword::hash(clear));
    return h->cString();
}

// SetUp creates the Accounts object but not the file, so a test starts without an accounts file
// until it calls write().
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        accounts = std::make_unique<Accounts>(path.c_str());
    }

    void write(const std::string& text) const { scratch.write("accounts", text); }
    std::string read() const { return scratch.read("accounts"); }
    // Used to find temporary files left behind by a rewrite. The order of the names is not fixed,
    // which does not matter while the tests expect a single entry.
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    // getByID takes one size for both buffers, so the two arrays must have the same length. For an
    // unknown id the result is an empty string and no exception.
    std::string lookup(const char* id, std::string* address = nullptr) {
        char hash[64];
        char addr[64];
        accounts->getByID(id, hash, addr, sizeof hash);
        if (address != nullptr) *address = addr;
        return hash;
    }

    // scratch has to come first: dir refers to a member of it and path is built from it, and
    // members are initialised in the order of their declaration.
    TestDir scratch{"tvx-accounts-test"};
    const std::string& dir = scratch.dir;
    const std::string path = scratch.path("accounts");
    std::unique_ptr<Accounts> accounts;
};

TEST(AccountPasswordTest, HashIsDesCryptWithSaltVKWithoutTheSalt) {
    // The value every earlier accounts file holds for "secret".
    EXPECT_EQ(hashOf("secret"), "GENBQiqeNaI");
    // The samples include the empty password, one with a space and a colon, one with bytes above
    // 127, which are negative where char is signed, and one of exactly eight characters.
    for (const char* clear : {"secret", "", "a", "Pass word:1", "\xe9t\xe9", "12345678"}) {
        std::string h = hashOf(clear);
        EXPECT_EQ(h, libcryptHash(clear)) << clear;
        ASSERT_EQ(h.size(), 11u) << clear;
        for (char c : h) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/');
    }
    // Room for the eleven characters of the hash and the terminating NUL.
    char out[12];
    AccountPassword::hash("secret", out);
    EXPECT_STREQ(out, "GENBQiqeNaI");
    // DES crypt reads 8 characters; files made that way must keep working.
    EXPECT_EQ(hashOf("abcdefgh"), hashOf("abcdefghXYZ"));
}

// A login word of 512 bytes or more once failed with "crypt failed":
// libcrypt refuses such passphrases although DES reads only 8 characters.
TEST(AccountPasswordTest, LongPasswordsHashLikeTheirFirstEightCharacters) {
    // The lengths lie on both sides of the limit, with 511 as the last one below it. The expected
    // value comes from the eight-character password, because libcrypt itself would refuse the
    // longer ones.
    for (size_t length : {511u, 512u, 1023u, 2047u}) {
        std::string clear = "abcdefgh" + std::string(length - 8, 'x');
        EXPECT_EQ(hashOf(clear.c_str()), libcryptHash("abcdefgh")) << length;
    }
}

TEST(AccountPasswordTest, HashingIsSafeFromManyThreads) {
    const std::string expected = "GENBQiqeNaI";
    const std::string other = libcryptHash("other");
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Neighbouring threads start on different passwords: at i = 0 thread 0 hashes
                // "other" and thread 1 "secret". If hash() used a buffer shared between threads,
                // one could pick up the other's result.
                if (hashOf((i + t) % 2 ? "secret" : "other") != ((i + t) % 2 ? expected : other))
                    ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(AccountPasswordTest, InventedPasswordsAreEightRandomCapitals) {
    std::set<std::string> seen;
    std::set<char> letters;
    for (int i = 0; i < 300; ++i) {
        std::unique_ptr<String> p(AccountPassword::invent());
        std::string s = p->cString();
        ASSERT_EQ(s.size(), 8u);
        for (char c : s) {
            ASSERT_TRUE(c >= 'A' && c <= 'Z') << s;
            letters.insert(c);
        }
        seen.insert(s);
    }
    // A generator seeded with the time repeats itself within one second.
    EXPECT_EQ(seen.size(), 300u);
    // The 300 passwords hold 2400 letters, so a capital that does not turn up points to a wrong
    // range and not to chance.
    EXPECT_EQ(letters.size(), 26u);
}

TEST_F(AccountsTest, ExistingFileKeepsWorking) {
    const std::string secret = libcryptHash("secret");
    const std::string other = libcryptHash("other");
    write("# accounts of the server\n"
          "alice:" + other + ":alice@example.org\n"
          "broken line\n"
          "nohash::x@y\n"
          "bob:" + secret + ":bob@example.org\n"
          "bob:" + other + ":second@example.org\n");
    accounts->checkPassword("bob", secret.c_str());
    accounts->checkPassword("alice", other.c_str());
    // This hash stands in bob's second line, so the refusal shows that a later line with the same
    // id does not count.
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("bob", other.c_str()); }),
              "Invalid password.");
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("carol", secret.c_str()); }),
              "Unknown user.");
    // An account line with an empty hash is treated as no account, so that an empty password hash
    // cannot match it.
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("nohash", ""); }), "Unknown user.");
    std::string address;
    EXPECT_EQ(lookup("bob", &address), secret);  // the first line wins
    EXPECT_EQ(address, "bob@example.org");
}

TEST_F(AccountsTest, GetByIDChecksSizeAndCutsFields) {
    write("carol:" + hashOf("x") + ":a-rather-long-address@example.org\n");
    EXPECT_EQ(thrownBy([&] {
                  // 19 is the largest size that is refused and 20 the smallest that is accepted,
                  // as the call below shows.
                  char h[19], a[19];
                  accounts->getByID("carol", h, a, 19);
              }),
              "Accounts::getByID: size = 19.");
    char h[20], a[20];
    accounts->getByID("carol", h, a, 20);
    EXPECT_STREQ(h, hashOf("x").c_str());
    EXPECT_STREQ(a, "a-rather-long-addre");  // 19 characters
    // h and a still hold carol's data here. An unknown id has to empty both, or the caller would
    // take the old values for an answer.
    accounts->getByID("nobody", h, a, 20);
    EXPECT_STREQ(h, "");
    EXPECT_STREQ(a, "");
}

TEST_F(AccountsTest, MissingFileNamesThePath) {
    const std::string h = hashOf("x");
    const std::string open = "Cannot open " + path;
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("a", h.c_str()); }), open + ".");
    EXPECT_EQ(thrownBy([&] { accounts->add("a", h.c_str(), "a@b"); }), open + ".");
    // remove reports the path without the full stop that the other two add.
    EXPECT_EQ(thrownBy([&] { accounts->remove("a"); }), open);
    // None of the three calls may create the file, not even add.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AccountsTest, AddAppendsAndRefusesATakenID) {
    const std::string h1 = hashOf("one"), h2 = hashOf("two");
    write("# list\n");
    accounts->add("dave", h1.c_str(), "dave@example.org");
    accounts->add("erin", h2.c_str(), "erin@example.org");
    const std::string expected =
        "# list\ndave:" + h1 + ":dave@example.org\nerin:" + h2 + ":erin@example.org\n";
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(thrownBy([&] { accounts->add("dave", h2.c_str(), "x@y"); }), "ID already in use.");
    // The refused add must leave the file as it was, comment line included.
    EXPECT_EQ(read(), expected);
    accounts->checkPassword("erin", h2.c_str());
}

TEST_F(AccountsTest, AddAfterALastLineWithoutLineFeedKeepsBothAccounts) {
    const std::string h1 = hashOf("one"), h2 = hashOf("two");
    write("frank:" + h1 + ":frank@example.org");  // edited by hand, no final LF
    accounts->add("gina", h2.c_str(), "gina@example.org");
    EXPECT_EQ(read(), "frank:" + h1 + ":frank@example.org\ngina:" + h2 + ":gina@example.org\n");
    accounts->checkPassword("gina", h2.c_str());
    std::string address;
    lookup("frank", &address);
    EXPECT_EQ(address, "frank@example.org");
}

TEST_F(AccountsTest, AddToAnUnwritableFileFails) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    write("# list\n");
    // The file stays readable, so the search for a taken id still works and it is the writing that
    // fails.
    chmod(path.c_str(), 0400);
    EXPECT_EQ(thrownBy([&] { accounts->add("h", "hash", "a@b"); }),
              "Cannot write to the accounts file.");
}

TEST_F(AccountsTest, RemoveDeletesOnlyThatUsersLines) {
    const std::string h = hashOf("x");
    // Only a whole id may match: "jimbob" ends in the name, "bobby" begins with it and the comment
    // line contains "bob:". The three real lines stand first, in the middle and last, the last one
    // without a line feed.
    write("bob:" + h + ":1\njimbob:" + h + ":2\nbob:" + h + ":3\nbobby:" + h + ":4\n# bob:" + h +
          ":5\nbob:" + h + ":6");
    accounts->remove("bob");
    EXPECT_EQ(read(), "jimbob:" + h + ":2\nbobby:" + h + ":4\n# bob:" + h + ":5\n");
    // Removing a user who does not exist is no error and changes nothing.
    accounts->remove("nobody");
    EXPECT_EQ(read(), "jimbob:" + h + ":2\nbobby:" + h + ":4\n# bob:" + h + ":5\n");
}

TEST_F(AccountsTest, ChangePasswordKeepsAddressAndFileMode) {
    const std::string oldHash = hashOf("old"), newHash = hashOf("new");
    write("# list\nivan:" + oldHash + ":ivan@example.org\njudy:" + oldHash + ":judy@x\n");
    // The password change replaces the file by a new one, and 0640 differs from the 0644 that a
    // new file gets under the usual umask, so the mode has to be carried over on purpose.
    chmod(path.c_str(), 0640);
    accounts->changePassword("ivan", newHash.c_str());
    EXPECT_EQ(read(), "# list\nivan:" + newHash + ":ivan@example.org\njudy:" + oldHash + ":judy@x\n");
    accounts->checkPassword("ivan", newHash.c_str());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"accounts"});
}

TEST_F(AccountsTest, ChangePasswordOfUnknownUserLeavesFileAsItWas) {
    const std::string h = hashOf("x");
    const std::string text = "kim:" + h + "\nkim\nlee:" + h + ":lee@x\n";  // "kim" has no account
    write(text);
    // Neither of kim's lines has all three fields, so there is no account to change. The call
    // returns without an exception, and the odd lines are kept as they are.
    accounts->changePassword("kim", hashOf("y").c_str());
    EXPECT_EQ(read(), text);
}

TEST_F(AccountsTest, ColonsInValuesAreStoredAsUnderscores) {
    const std::string h = hashOf("x");
    write("");
    // The colon separates the fields of a line, so one inside a value would shift the fields after
    // it.
    accounts->add("mal:lory", h.c_str(), "mailto:m@x");
    EXPECT_EQ(read(), "mal_lory:" + h + ":mailto_m@x\n");
    // Ids are converted in the same way when they are looked up, so "mal:lory" and "mal_lory" name
    // one and the same account in all the calls below.
    accounts->checkPassword("mal:lory", h.c_str());
    accounts->checkPassword("mal_lory", h.c_str());
    accounts->changePassword("mal:lory", hashOf("y").c_str());
    accounts->checkPassword("mal_lory", hashOf("y").c_str());
    accounts->remove("mal:lory");
    EXPECT_EQ(read(), "");
}

TEST_F(AccountsTest, LineFeedInAValueCannotForgeAnAccount) {
    const std::string h = hashOf("mailed");
    write("");
    // Written unchanged, these values would make three lines, "evil", "root:" with the hash and
    // "admin:" with the hash, and the last two would be working accounts. Turning line feeds and
    // colons into underscores leaves one line.
    accounts->add("evil\nroot", h.c_str(), ("x@y\nadmin:" + h + ":z").c_str());
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("root", h.c_str()); }), "Unknown user.");
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("admin", h.c_str()); }), "Unknown user.");
    EXPECT_EQ(read(), "evil_root:" + h + ":x@y_admin_" + h + "_z\n");
}

TEST_F(AccountsTest, LongLineIsOneAccountNotTwo) {
    const std::string h = hashOf("x");
    // Read in 1023-byte pieces, the tail of this line would be the account
    // "victim" of whoever chose the long address.
    std::string longAddress(1023 - 17, 'a');
    // "user:" (5), the hash (11) and a colon (1) are 17 bytes; the 1006 letters bring that to
    // 1023, so "victim:" starts exactly where a second piece would begin.
    write("user:" + h + ":" + longAddress + "victim:" + h + ":v@x\n");
    EXPECT_EQ(thrownBy([&] { accounts->checkPassword("victim", h.c_str()); }), "Unknown user.");
    accounts->checkPassword("user", h.c_str());
}

// The file size limit makes writing the temporary file fail even for root,
// which can write to any directory.
class FileSizeLimit {
public:
    // Going over the limit raises SIGXFSZ, which kills the process by default; with the signal
    // ignored, the write fails with an error instead. Only the soft limit is lowered, as a process
    // without privileges may raise that again later. Both settings hold for the whole process, so
    // an object of this class should live only around the call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the handler is put back, so at no moment is the low limit in
        // force with a deadly signal.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }

private:
    struct rlimit saved;
    void (*oldHandler)(int);
};

TEST_F(AccountsTest, FailedRewriteLeavesTheOldFile) {
    const std::string h = hashOf("x");
    std::string text;
    for (int i = 0; i < 100; ++i) text += "user" + std::to_string(i) + ":" + h + ":u@x\n";
    write(text);
    std::string message;
    {
        // Without user0 the file still has 2268 bytes, so the rewrite hits the limit of 512. The
        // message is checked after this block, when files can be written normally again.
        FileSizeLimit limit(512);
        message = thrownBy([&] { accounts->remove("user0"); });
    }
    EXPECT_EQ(message, "Cannot write " + path);
    EXPECT_EQ(read(), text);
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"accounts"});  // no temporary left
    accounts->checkPassword("user99", h.c_str());
}

TEST_F(AccountsTest, FailedAppendLeavesNoPartialLine) {
    const std::string h = hashOf("x");
    std::string text = "old:" + h + ":o@x\n";
    write(text);
    std::string message;
    {
        FileSizeLimit limit(text.size() + 10);
        message = thrownBy([&] { accounts->add("newcomer", h.c_str(), "n@x"); });
    }
    EXPECT_EQ(message, "Cannot write to the accounts file.");
    EXPECT_EQ(read(), text);
}

TEST_F(AccountsTest, RewriteInUnwritableDirectoryLeavesTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    const std::string h = hashOf("x");
    const std::string text = "a:" + h + ":a@x\nb:" + h + ":b@x\n";
    write(text);
    // The accounts file itself stays writable, but no file can be created beside it. The call
    // therefore fails at its temporary file, before the old contents are touched.
    chmod(dir.c_str(), 0500);
    EXPECT_EQ(thrownBy([&] { accounts->remove("a"); }), "Cannot write " + path);
    // The directory needs its write permission back so that its contents can be deleted
    // afterwards.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(read(), text);
}

TEST_F(AccountsTest, ConcurrentAddsAndRewritesLoseNoAccount) {
    const std::string h = hashOf("x");
    write("keeper:" + h + ":k@x\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string id = "t" + std::to_string(t) + "u" + std::to_string(i);
                accounts->add(id.c_str(), h.c_str(), "a@x");
            }
        });
    }
    // The new hash equals the old one, but each call still rewrites the whole file. An account
    // appended between the reading of the old file and its replacement would be lost unless adds
    // and rewrites exclude each other.
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) accounts->changePassword("keeper", h.c_str());
    });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 20; ++i) {
            std::string id = "t" + std::to_string(t) + "u" + std::to_string(i);
            // All 60 added accounts are looked up one by one, so a loss is reported with the id
            // concerned.
            EXPECT_EQ(lookup(id.c_str()), h) << id;
        }
    }
    EXPECT_EQ(lookup("keeper"), h);
}

TEST(TheAccountsTest, UsesTheConfiguredAccountsFile) {
    ConfigTestDir dir;
    // The configuration is loaded first, since theAccounts takes its path from there.
    dir.load();
    EXPECT_EQ(std::string(theAccounts.getPath()), dir.path("accounts"));
    const std::string h = hashOf("pw");
    dir.write("accounts", "nina:" + h + ":nina@x\n");
    theAccounts.checkPassword("nina", h.c_str());
    theAccounts.rebuild();
    theAccounts.clear();
    // After rebuild() and clear() the account must still be found without any further setting up.
    theAccounts.checkPassword("nina", h.c_str());
}

}  // namespace
