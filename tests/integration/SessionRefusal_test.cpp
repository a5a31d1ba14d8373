// Upload lines refused before their command runs: with anonymous use
// switched off, the data a refused "putFile", "putTrack" or
// "putFileContinue" announced is taken off the stream, so that it is never
// read as command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/SessionClient.h"

using namespace sessionclient;

TEST(SessionRefusalTest, AnonymousUploadDataIsNotReadAsCommands) {
    DaemonFixture daemon;
    daemon.set("anonymousUse", "off");
    ASSERT_TRUE(daemon.start());
    auto c = daemon.connectTVXP();
    ASSERT_NE(c, nullptr);
    const Lines refused{"ERR Anonymous use is not permitted."};
    // Each payload would be a command line of its own if it were read as one.
    EXPECT_EQ(cmd(*c, "putFile x 10 644 0", "noop\nnoop\n"), refused);
    EXPECT_EQ(cmd(*c, "setProtocol 4"), Lines{"OK "});
    EXPECT_EQ(cmd(*c, "PUTTRACK mp3 5", "noop\n"), refused);
    EXPECT_EQ(cmd(*c, "setProtocol 4"), Lines{"OK "});
    EXPECT_EQ(cmd(*c, "putFileContinue 10", "quit\nquit\n"), refused);
    EXPECT_EQ(cmd(*c, "setProtocol 4"), Lines{"OK "});
    // A line whose length does not parse announced nothing.
    EXPECT_EQ(cmd(*c, "putFile x many 644 0"), refused);
    EXPECT_EQ(cmd(*c, "noop"), refused);
    EXPECT_EQ(cmd(*c, "setProtocol 4"), Lines{"OK "});
}
