// The shortcut for clients on the server machine: "putFileStart" with the
// client's own copy of the file.  The session entry becomes a link to that
// file only when every uploaded byte matched it and the sizes agree;
// otherwise the upload is stored as sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "integration/DaemonFixture.h"

namespace {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

class LocalUploadTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(daemon.start());
        conn = daemon.connectTVXP();
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(last("newSession"), "OK ");
        ASSERT_EQ(mkdir(daemon.path("local").c_str(), 0700), 0);
    }

    std::string last(const std::string& line, const std::string& data = "") {
        conn->send(line + "\n" + data);
        auto reply = conn->readReply();
        return reply.empty() ? "" : reply.back();
    }

    // Uploads `data` in pieces naming `local` as the client's copy; the
    // replies of the putFileContinue lines.
    std::vector<std::string> upload(const std::string& name, const std::string& local,
                                    const std::string& data, size_t piece) {
        std::vector<std::string> replies;
        EXPECT_EQ(last("putFileStart " + name + " " + local), "OK file created");
        for (size_t done = 0; done < data.size(); done += piece) {
            std::string part = data.substr(done, piece);
            replies.push_back(last("putFileContinue " + std::to_string(part.size()), part));
        }
        EXPECT_EQ(last("putFileEnd 644 1000"), "OK file closed");
        return replies;
    }

    std::string entry(const std::string& name) {
        return daemon.path("spool/:unknown-0001/track001/" + name);
    }
    bool isLink(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::string linkTarget(const std::string& path) {
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    DaemonFixture daemon{DaemonFixture::Tools::standIns};
    std::unique_ptr<DaemonFixture::Connection> conn;
};

using Replies = std::vector<std::string>;

}  // namespace

// The replies are those the client knows: "file continued" for the pieces
// within the first MiB, then "file linked"; the link itself is made only at
// "putFileEnd".
TEST_F(LocalUploadTest, MatchingFileIsLinkedAfterTheLastByte) {
    std::string data = randomBytes(3 * 1048576, 1);
    std::string local = daemon.path("local/three.bin");
    DaemonFixture::writeFile(local, data);
    Replies replies = upload("three.bin", local, data, 786432);
    EXPECT_EQ(replies, (Replies{"OK file continued", "OK file linked", "OK file linked",
                                "OK file linked"}));
    ASSERT_TRUE(isLink(entry("three.bin")));
    EXPECT_EQ(linkTarget(entry("three.bin")), local);
    EXPECT_EQ(last("noop"), "OK ");
    // The link stands in for the upload: no file and no size are counted.
    EXPECT_EQ(last("closeSession"), "OK ");
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("spool/:unknown-0001/Tarvexd.info")),
              "sizeInKBytes=0\nfiles=0\ntracks=1\n");
}

TEST_F(LocalUploadTest, FileThatDiffersOnlyInItsLastByteIsStored) {
    std::string data = randomBytes(3 * 1048576, 2);
    std::string local = daemon.path("local/secret.bin");
    std::string other = data;
    other.back() = static_cast<char>(other.back() ^ 1);
    DaemonFixture::writeFile(local, other);
    Replies replies = upload("copy.bin", local, data, 1048576);
    // The first MiB agrees, so the replies say "file linked" until the last
    // piece differs.
    EXPECT_EQ(replies, (Replies{"OK file linked", "OK file linked", "OK file continued"}));
    EXPECT_FALSE(isLink(entry("copy.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("copy.bin")) == data);
    EXPECT_EQ(last("closeSession"), "OK ");
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("spool/:unknown-0001/Tarvexd.info")),
              "sizeInKBytes=3072\nfiles=1\ntracks=1\n");
}

TEST_F(LocalUploadTest, KnowingTheFirstMebibyteIsNotEnough) {
    std::string secret = randomBytes(3 * 1048576, 3);
    std::string local = daemon.path("local/secret.bin");
    DaemonFixture::writeFile(local, secret);
    // Only the start of the file is known and sent.
    std::string known = secret.substr(0, 1048576 + 100);
    upload("prefix.bin", local, known, 65536);
    EXPECT_FALSE(isLink(entry("prefix.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("prefix.bin")) == known);
}

TEST_F(LocalUploadTest, UploadLongerThanTheLocalFileIsStored) {
    std::string data = randomBytes(200000, 4);
    std::string local = daemon.path("local/short.bin");
    DaemonFixture::writeFile(local, data.substr(0, 100000));
    Replies replies = upload("long.bin", local, data, 100000);
    EXPECT_EQ(replies, (Replies{"OK file continued", "OK file continued"}));
    EXPECT_FALSE(isLink(entry("long.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("long.bin")) == data);
}

TEST_F(LocalUploadTest, MissingLocalFileMeansANormalUpload) {
    std::string data = randomBytes(5000, 5);
    upload("plain.bin", daemon.path("local/none.bin"), data, 4096);
    EXPECT_FALSE(isLink(entry("plain.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("plain.bin")) == data);
    struct stat st;
    ASSERT_EQ(stat(entry("plain.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_mtime, 1000);

    // A FIFO is never opened for comparing (that would block the connection).
    std::string fifo = daemon.path("local/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    upload("fifo.bin", fifo, data, 4096);
    EXPECT_TRUE(DaemonFixture::readFile(entry("fifo.bin")) == data);
}

TEST_F(LocalUploadTest, SmallMatchingFileIsLinkedAtTheEnd) {
    std::string data = randomBytes(300000, 6);
    std::string local = daemon.path("local/small.bin");
    DaemonFixture::writeFile(local, data);
    // Less than the first MiB: every piece is only "continued".
    Replies replies = upload("small.bin", local, data, 100000);
    EXPECT_EQ(replies, (Replies{"OK file continued", "OK file continued", "OK file continued"}));
    ASSERT_TRUE(isLink(entry("small.bin")));
    EXPECT_EQ(linkTarget(entry("small.bin")), local);
    // A file stored after it still counts as usual.
    EXPECT_EQ(last("putFile plain.bin 2000 644 0", std::string(2000, 'p')), "OK file stored");
    EXPECT_EQ(last("closeSession"), "OK ");
    EXPECT_EQ(DaemonFixture::readFile(daemon.path("spool/:unknown-0001/Tarvexd.info")),
              "sizeInKBytes=2\nfiles=1\ntracks=1\n");
}

TEST_F(LocalUploadTest, FileInTheSpoolIsNeverLinked) {
    std::string data = randomBytes(5000, 7);
    // The upload's own spool file as the "local copy": it would always
    // agree with itself.
    Replies replies = upload("self.bin", entry("self.bin"), data, 5000);
    EXPECT_EQ(replies, (Replies{"OK file continued"}));
    EXPECT_FALSE(isLink(entry("self.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("self.bin")) == data);
    // Another file of the spool, which the store may delete at any time.
    replies = upload("other.bin", entry("self.bin"), data, 5000);
    EXPECT_FALSE(isLink(entry("other.bin")));
    EXPECT_TRUE(DaemonFixture::readFile(entry("other.bin")) == data);
}
