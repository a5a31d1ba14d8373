// How fast the virtual drives move data, and the stop request of a tool.
//
// The rate comes from the environment variable VDRIVE_SPEED or, when that is
// not set, from "speed=" in $VDRIVE_DIR/config: a number of KiB per second
// (0: as fast as possible, no pauses at all), or "real" for the rates of real
// drives (150 KiB/s per x on CD, 1385 KiB/s per x on DVD).  The default is
// 2048 KiB/s, so that a demonstration shows progress for a few seconds.
#ifndef TARVEX_VDRIVE_THROUGHPUT_H
#define TARVEX_VDRIVE_THROUGHPUT_H

#include <csignal>
#include <string>

namespace vdrive {

class DriveStore;

class Throughput {
public:
    // `store` may be null (no configuration file then).
    explicit Throughput(const DriveStore* store);

    bool unlimited() const { return !real_ && kib_ == 0; }
    // Bytes per second at write speed `x` (1 when not positive); 0 = unlimited.
    double bytesPerSecond(int x, bool dvd) const;
    // Sleeps `seconds` of drive time unless unlimited; returns early on a stop
    // request.
    void pause(double seconds) const;
    std::string describe() const;

    // Parses a speed setting; false when it is not valid.
    static bool validSetting(const std::string& text);

private:
    bool real_ = false;
    long kib_ = 2048;
};

// Set by SIGTERM, SIGINT and SIGHUP once installStopHandler() ran: long
// loops end early and leave the drive consistent.
extern volatile sig_atomic_t stopRequested;
void installStopHandler();

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_THROUGHPUT_H
