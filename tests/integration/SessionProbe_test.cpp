// Temporary: keeps a daemon running for hand probing.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include "integration/DaemonFixture.h"

// GoogleTest skips a test with the DISABLED_ prefix unless --gtest_also_run_disabled_tests is
// given, so an ordinary run does not hang in the wait loop below.
TEST(SessionProbe, DISABLED_Hold) {
    DaemonFixture daemon;
    daemon.installMailStandIn(0);
    if (const char* extra = getenv("PROBE_SETTINGS")) {
        std::string s = extra;
        size_t pos = 0;
        // "a=1;b=x=y" gives set("a", "1") and set("b", "x=y"): the first '=' splits, and a piece
        // without one is skipped.
        while (pos < s.size()) {
            size_t semi = s.find(';', pos);
            if (semi == std::string::npos) semi = s.size();
            std::string kv = s.substr(pos, semi - pos);
            size_t eq = kv.find('=');
            if (eq != std::string::npos) daemon.set(kv.substr(0, eq), kv.substr(eq + 1));
            pos = semi + 1;
        }
    }
    ASSERT_TRUE(daemon.start());
    {
        std::ofstream out("/tmp/verify5-probe/info");
        out << daemon.port() << "\n" << daemon.dir() << "\n";
    }
    while (access("/tmp/verify5-probe/stop", F_OK) != 0) sleep(1);
    unlink("/tmp/verify5-probe/stop");
}
