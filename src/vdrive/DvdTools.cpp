// dvd+rw-format and dvd+rw-mediainfo stand-ins.
#include <algorithm>
#include <unistd.h>

#include "DriveStore.h"
#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

// Acts out formatting a rewritable DVD in a virtual drive and prints a report on the medium in
// one. Both entry points take the first argument without a leading dash as the device and turn it
// into a drive index. Formatting locks the drive twice: first to check the medium and set the busy
// mark, then, after a timed progress loop run without the lock, to drop the tracks and clear the
// mark. The report holds one shared lock throughout and changes nothing.
std::string deviceArg(const Args& args) {
    for (const std::string& a : args)
        if (!a.empty() && a[0] != '-') return a;
    return "";
}

}  // namespace

int dvdFormatMain(const Args& args) {
    std::string dev = deviceArg(args);
    if (dev.empty()) {
        complain("usage: dvd+rw-format [-force] device\n");
        return 2;
    }
    installStopHandler();
    DriveStore store;
    int n = store.resolve(dev);
    say("* virtual DVD format utility\n");
    if (n < 0) {
        say(":-( unable to open(\"%s\"): no such virtual drive\n", dev.c_str());
        return 1;
    }
    {
        // The busy check and the setting of the mark share one exclusive lock, so two tools cannot
        // both find the drive idle.
        DriveLock lock(store, n);
        DriveState s = store.load(n);
        if (s.busy()) {
            say(":-( %s: the drive is busy\n", dev.c_str());
            return 1;
        }
        // Saved before the medium check because mediumPresent() is false while the tray is open;
        // the tray stays in even when a check below refuses the medium.
        s.trayOpen = false;
        store.save(s);
        if (!s.mediumPresent()) {
            say(":-( %s: no medium present\n", dev.c_str());
            return 1;
        }
        const MediumType* type = s.mediumType();
        if (!type->overwritable || s.writeSpeedFor(s.medium) == 0) {
            say(":-( %s: a %s medium cannot be formatted in this drive\n", dev.c_str(),
                s.medium.c_str());
            return 1;
        }
        s.busyPid = getpid();
        store.save(s);
    }
    store.setActivity(n, "formatting");
    Throughput rate(&store);
    // Runs from 0 to 100 in steps of 5: 21 lines with 20 pauses between them, ending early on a
    // stop request.
    for (int pct = 0; pct <= 100 && !stopRequested; pct += 5) {
        say("* formatting %.1f%%\n", static_cast<double>(pct));
        if (pct < 100) rate.pause(0.1);
    }
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    // A stopped run keeps the tracks and the data; only the busy mark is taken back.
    if (!stopRequested) {
        s.tracks.clear();
        s.closed = false;
        store.clearMediumData(n);
    }
    s.busyPid = 0;
    store.save(s);
    store.setActivity(n, "idle");
    return stopRequested ? 143 : 0;
}

int mediainfoMain(const Args& args) {
    std::string dev = deviceArg(args);
    if (dev.empty()) {
        complain("usage: dvd+rw-mediainfo device\n");
        return 2;
    }
    DriveStore store;
    int n = store.resolve(dev);
    if (n < 0) {
        say(":-( unable to open(\"%s\"): no such virtual drive\n", dev.c_str());
        return 1;
    }
    DriveLock lock(store, n, false);
    DriveState s = store.load(n);
    say("Drive:                  %s %s %s (virtual drive %d, dev=%s)\n", s.vendor.c_str(),
        s.product.c_str(), s.revision.c_str(), n, s.address().c_str());
    if (!s.mediumPresent()) {
        say(":-( %s: no medium mounted\n", dev.c_str());
        return 1;
    }
    const MediumType* type = s.mediumType();
    say(" Mounted Media:         %s\n", type->profile);
    say(" Media Capacity:        %ld*2KB\n", s.effectiveCapacity());
    // Blank is tested first, so a medium without tracks shows as blank whatever its closed flag
    // says.
    say(" Disc Status:           %s\n", s.blank() ? "blank" : s.closed ? "complete" : "appendable");
    say(" Number of Sessions:    %d\n", s.sessionCount());
    say(" Number of Tracks:      %zu\n", s.tracks.size());
    for (size_t i = 0; i < s.tracks.size(); ++i)
        say(" Track %zu:               start %ld, %ld*2KB, session %d\n", i + 1, s.tracks[i].start,
            s.tracks[i].blocks, s.tracks[i].session);
    if (!s.closed) {
        say(" Next Writable Address: %ld\n", s.nextWritable());
        say(" Free Blocks:           %ld*2KB\n", s.freeBlocks());
    }
    return 0;
}

}  // namespace vdrive
