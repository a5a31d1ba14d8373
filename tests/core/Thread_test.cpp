#include "core/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/Exception.h"

namespace {

// Reports what happened to it through promises, since it deletes itself.
class Probe : public Thread {
public:
    Probe(std::promise<void>& ran, std::promise<void>& deleted, bool fail)
        : ran(ran), deleted(deleted), fail(fail) {}
    ~Probe() override { deleted.set_value(); }
    void run() override {
        ran.set_value();
        if (fail) throw new Exception("failure inside the thread");
    }

private:
    std::promise<void>& ran;
    std::promise<void>& deleted;
    bool fail;
};

TEST(ThreadTest, RunsDetachedAndDeletesItself) {
    for (bool fail : {false, true}) {
        std::promise<void> ran, deleted;
        auto ranDone = ran.get_future();
        auto deletedDone = deleted.get_future();
        EXPECT_TRUE((new Probe(ran, deleted, fail))->start());
        // An escaping Exception* is logged and freed (the leak checker would
        // report it otherwise); the object is deleted either way.
        EXPECT_EQ(std::future_status::ready, ranDone.wait_for(std::chrono::seconds(60))) << fail;
        EXPECT_EQ(std::future_status::ready, deletedDone.wait_for(std::chrono::seconds(60))) << fail;
    }
}

TEST(ThreadTest, BaseRunDoesNothing) {
    EXPECT_TRUE((new Thread())->start());
}

}  // namespace
