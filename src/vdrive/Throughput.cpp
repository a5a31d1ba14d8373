/*
 * Turns the speed setting into a byte rate and into pauses that a stop signal can cut short. The
 * constructor settles the setting once, and the other methods work from real_ and kib_. The signal
 * handler merely sets stopRequested, which pause() polls.
 */
#include "Throughput.h"

#include <cstdlib>
#include <ctime>

#include "DriveStore.h"

namespace vdrive {

volatile sig_atomic_t stopRequested = 0;

namespace {
void onStop(int) {
    stopRequested = 1;
}
}  // namespace

void installStopHandler() {
    // SA_RESTART stays off, so a signal interrupts a blocking poll or sleep and the loop around it
    // soon sees the flag.
    struct sigaction sa = {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // The reader of our output may go away; the write is finished regardless.
    signal(SIGPIPE, SIG_IGN);
}

bool Throughput::validSetting(const std::string& text) {
    long v = 0;
    return text == "real" || (parseLong(text, v) && v >= 0);
}

Throughput::Throughput(const DriveStore* store) {
    std::string setting;
    if (const char* env = getenv("VDRIVE_SPEED"); env && *env)
        setting = env;
    else if (store)
        setting = store->configValue("speed");
    // An invalid setting leaves the default in place.
    long v = 0;
    if (setting == "real")
        real_ = true;
    else if (parseLong(setting, v) && v >= 0)
        kib_ = v;
}

double Throughput::bytesPerSecond(int x, bool dvd) const {
    // For example, 4x on CD gives 4 * 150 * 1024 = 614400 bytes per second.
    if (real_) return (x > 0 ? x : 1) * (dvd ? 1385.0 : 150.0) * 1024.0;
    return static_cast<double>(kib_) * 1024.0;
}

void Throughput::pause(double seconds) const {
    if (unlimited() || seconds <= 0) return;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (stopRequested) return;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = seconds - ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9);
        if (left <= 0) return;
        // Steps of at most 50 ms bound the delay when a signal arrives just before the sleep.
        struct timespec step = {0, static_cast<long>((left < 0.05 ? left : 0.05) * 1e9)};
        nanosleep(&step, nullptr);
    }
}

std::string Throughput::describe() const {
    if (real_) return "real";
    if (kib_ == 0) return "0 (unlimited)";
    return std::to_string(kib_) + " KiB/s";
}

}  // namespace vdrive
