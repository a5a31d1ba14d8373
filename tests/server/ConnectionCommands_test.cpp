/*
 * Checks the filters that words from a client pass before they serve as a path component, an
 * account name or a mail address. Each test calls one static function over fixed examples, so no
 * connection or server state is needed. The functions differ in how they answer: pathSafeUserID
 * rewrites the text, userNameProblem returns a reason or null, and isPlainAddress returns a bool.
 */
#include "server/ConnectionCommands.h"

#include <gtest/gtest.h>

#include "server/MailProgram.h"

namespace {

TEST(ConnectionCommandsTest, UserIDsFromClientWordsStayOnePathComponent) {
    // A slash and a pair of dots each become one underscore, so "../../" turns into four. In
    // "x...y" the first two dots form the pair and the third stays.
    const struct {
        const char* id;
        const char* safe;
    } cases[] = {
        {"Linux-joe-host", "Linux-joe-host"},
        {"../../etc-x-y", "____etc-x-y"},
        {"a/b-c", "a_b-c"},
        {"..-..-..", "_-_-_"},
        {"x...y", "x_.y"},
        {"/", "_"},
        {"unknown-unknown", "unknown-unknown"},
    };
    for (const auto& c : cases) {
        std::string safe = ConnectionCommands::pathSafeUserID(c.id);
        EXPECT_EQ(safe, c.safe) << c.id;
        // These two checks state the rule itself, so a row added with a wrong expected text still
        // fails.
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find(".."), std::string::npos);
    }
}

TEST(ConnectionCommandsTest, NewAccountNamesThatCollideWithServerFilesAreRefused) {
    // A null problem means the name is accepted. Matching is case-sensitive: "config" is refused,
    // "Config" is not.
    const struct {
        const char* user;
        const char* problem;
    } cases[] = {
        {"joe", nullptr},
        {"config", "reserved user name"},
        {"lineStr", "reserved user name"},
        {"joe.log", "reserved user name"},
        {"a.vlog.b", "reserved user name"},
        {"Config", nullptr},
        {"a-b", "invalid user name"},
        {"a:b", "invalid user name"},
        {"a/b", "invalid user name"},
        {"a\\b", "invalid user name"},
        {"a..b", "invalid user name"},
    };
    for (const auto& c : cases) {
        const char* problem = ConnectionCommands::userNameProblem(c.user);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << c.user;
        } else {
            EXPECT_STREQ(problem, c.problem) << c.user;
        }
    }
}

TEST(MailProgramTest, OnlyPlainAddressesReachTheMailProgram) {
    EXPECT_TRUE(MailProgram::isPlainAddress("joe@example.org"));
    EXPECT_TRUE(MailProgram::isPlainAddress("first.last+tag@mail-host.example.org"));
    EXPECT_TRUE(MailProgram::isPlainAddress("root"));
    // A leading '-' could be taken as an option on a command line, which is why the first
    // character matters here.
    EXPECT_FALSE(MailProgram::isPlainAddress("-oQ/tmp/x"));
    EXPECT_FALSE(MailProgram::isPlainAddress("|touch /tmp/x"));
    EXPECT_FALSE(MailProgram::isPlainAddress("/tmp/mailbox"));
    EXPECT_FALSE(MailProgram::isPlainAddress("a/b@c"));
    EXPECT_FALSE(MailProgram::isPlainAddress(""));
    EXPECT_FALSE(MailProgram::isPlainAddress("a b@c"));
}

}  // namespace
