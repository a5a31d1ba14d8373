// growisofs stand-in: writes a DVD session from mkisofs (a data session,
// with the mkisofs arguments following our own) or from an image file
// ("-Z dev=image"), grows the file system of a disc already written ("-M"),
// and overwrites a rewritable disc with zeros ("-Z dev=/dev/zero").
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "DriveStore.h"
#include "MediumWriter.h"
#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

// Writes a session to the medium image of a virtual DVD drive, taking the bytes from an image file
// or from a mkisofs child, or empties a rewritable disc at a simulated pace. A first locked step
// checks the request against drive and medium and sets the busy mark; the data then flows without
// the lock. A second locked step reloads the state, records the new track and clears the mark.
// Each way out after the mark is set has to clear it, on failures through release(), which takes
// the lock itself and so must be called without it.
constexpr long long kMiB = 1024 * 1024;

// A speed of 0 means none was asked for, so the drive's own speed for the medium is used. An empty
// image means the data comes from mkisofs.
struct GrowOptions {
    bool merge = false;  // -M: add to the file system on the disc
    std::string device;  // device file
    std::string image;   // "-Z dev=image": the image, "/dev/zero" to erase
    bool dryRun = false;
    bool notray = false;
    bool dvdCompat = false;
    int speed = 0;
    std::vector<std::string> mkisofsArgs;
};

// Arguments not recognised here are kept in their order for mkisofs. Returns false when no device
// was given.
bool parse(const Args& args, GrowOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-M" || a == "-Z" || startsWith(a, "-M/") || startsWith(a, "-Z/")) {
            o.merge = a[1] == 'M';
            // The target may be attached ("-Z/dev/scd0") or be the next argument; a bare option at
            // the end gives an empty target and so no device.
            std::string target =
                a.size() > 2 ? a.substr(2) : (i + 1 < args.size() ? args[++i] : "");
            // Splits at the first '=': "/dev/scd0=a=b.iso" gives the image "a=b.iso". Without one,
            // the whole target is the device.
            auto eq = target.find('=');
            o.device = target.substr(0, eq);
            if (eq != std::string::npos) o.image = target.substr(eq + 1);
        } else if (startsWith(a, "-use-the-force-luke")) {
            o.notray = o.notray || a.find("notray") != std::string::npos;
        } else if (a == "-dry-run") {
            o.dryRun = true;
        } else if (a == "-dvd-compat") {
            o.dvdCompat = true;
        } else if (startsWith(a, "-speed=")) {
            long v = 0;
            if (parseLong(a.substr(7), v)) o.speed = static_cast<int>(v);
        } else {
            o.mkisofsArgs.push_back(a);
        }
    }
    return !o.device.empty();
}

// Runs mkisofs with -print-size: the size of the image in blocks, or -1.
long printSize(const std::string& mkisofs, const std::vector<std::string>& args) {
    // Options must come before the path names.
    std::vector<std::string> argv = {mkisofs, "-print-size"};
    argv.insert(argv.end(), args.begin(), args.end());
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    ChildProcess child;
    bool started = child.start(argv, -1, p[1], -1);
    // This process must give up its own write end, or the read loop would never see the end of the
    // child's output.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (started && (n = read(p[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(p[0]);
    // The printed size counts only when the child ended with status 0, so partial output of a
    // failed run is not taken for a size.
    if (!started || child.wait() != 0) return -1;
    long blocks = -1;
    return parseLong(trim(out), blocks) ? blocks : -1;
}

// Growing a rewritable disc ends with the new session's volume descriptors
// copied over those at block 16, so that the file system read from the
// start of the disc is the newest one.  mkisofs gives a continuing session
// the size of that session alone; read from block 0 the volume spans the
// old data too, so the volume space size (both-endian at byte 80 of the
// primary and supplementary descriptors) becomes the end of the new data.
void copyVolumeDescriptors(int fd, long sessionStart, long end) {
    unsigned char block[2048];
    // Copies one block at a time, at most 32: with a session at 1000, block 1016 goes to 16, 1017
    // to 17. A short read or a block without the "CD001" mark ends the copying.
    for (int i = 0; i < 32; ++i) {
        if (pread(fd, block, sizeof block, (sessionStart + 16 + i) * 2048LL) != 2048) return;
        if (memcmp(block + 1, "CD001", 5) != 0) return;
        if (block[0] == 1 || block[0] == 2) {
            uint32_t v = static_cast<uint32_t>(end);
            // Fills bytes 80-83 low byte first and 87 down to 84 with the same value: an end of
            // 0x12345 gives 45 23 01 00, then 00 01 23 45.
            for (int b = 0; b < 4; ++b) {
                block[80 + b] = static_cast<unsigned char>(v >> (8 * b));
                block[87 - b] = static_cast<unsigned char>(v >> (8 * b));
            }
        }
        if (pwrite(fd, block, sizeof block, (16 + i) * 2048LL) != 2048) return;
        // Tested after the write, so the terminator itself is copied too.
        if (block[0] == 255) return;  // set terminator
    }
}

}  // namespace

int growisofsMain(const Args& args) {
    if (!args.empty() && (args[0] == "-version" || args[0] == "--version")) {
        say("growisofs 7.1, virtual DVD recorder (state in $VDRIVE_DIR)\n");
        return 0;
    }
    GrowOptions o;
    if (!parse(args, o)) {
        complain(
            "usage: growisofs -Z|-M device[=image] [-dry-run] [-speed=N] "
            "[-use-the-force-luke[=notray]] [mkisofs options] path...\n");
        return 2;
    }
    installStopHandler();
    DriveStore store;
    int n = store.resolve(o.device);
    if (n < 0) {
        say(":-( unable to open64(\"%s\",O_RDONLY): No such virtual drive\n", o.device.c_str());
        return 1;
    }
    const std::string dev = o.device;
    bool erase = o.image == "/dev/zero";
    DriveState s;
    long start = 0, prevStart = 0;
    int speed = 1;
    {
        // All checks and the busy mark happen under one lock; it ends with this block so that
        // other tools can read the state while data flows.
        DriveLock lock(store, n);
        s = store.load(n);
        if (s.busy()) {
            say(":-( %s: the drive is busy\n", dev.c_str());
            return 1;
        }
        s.trayOpen = false;  // the tray is pulled in before anything else
        store.save(s);
        const MediumType* type = s.mediumType();
        if (!s.mediumPresent()) {
            say(":-( %s: no medium present\n", dev.c_str());
            return 1;
        }
        if (!type->dvd || !type->recordable) {
            say(":-( %s: the %s medium is not a recordable DVD\n", dev.c_str(), s.medium.c_str());
            return 1;
        }
        speed = s.writeSpeedFor(s.medium);
        if (speed == 0) {
            say(":-( %s: this drive does not write %s media\n", dev.c_str(), s.medium.c_str());
            return 1;
        }
        // The option can only slow the drive down: asking for 16 where the drive does 8 gives 8.
        if (o.speed > 0) speed = std::min(speed, o.speed);
        if (o.merge) {
            if (!o.image.empty()) {
                say(":-( %s: -M adds a session made by mkisofs; an image is written with -Z\n",
                    dev.c_str());
                return 1;
            }
            if (s.blank()) {
                say(":-( %s: the medium holds no file system to grow; you most likely want to use "
                    "-Z option\n",
                    dev.c_str());
                return 1;
            }
            if (s.closed) {
                say(":-( %s: the medium is closed; no session can be added\n", dev.c_str());
                return 1;
            }
            // These become mkisofs's -C pair. An overwritable disc holds one file system reached
            // from block 0, so its previous session starts at 0; other discs use the start of
            // their last session.
            start = s.nextWritable();
            prevStart = type->overwritable ? 0 : s.lastSessionStart();
        } else if (!type->overwritable && !s.blank()) {
            say(":-( %s: the %s medium is not blank; -Z cannot start it anew\n", dev.c_str(),
                s.medium.c_str());
            return 1;
        }
        if (erase && !type->overwritable) {
            say(":-( %s: a %s medium cannot be overwritten\n", dev.c_str(), s.medium.c_str());
            return 1;
        }
        s.busyPid = getpid();
        store.save(s);
    }
    store.setActivity(n, erase ? "erasing" : "writing");
    Throughput rate(&store);
    double bps = rate.bytesPerSecond(speed, true);

    if (erase) {
        // Overwriting with zeros: as long as writing what was on the disc.
        long long total = std::max(32 * kMiB, s.dataEnd() * 2048LL);
        double began = monotonicSeconds();
        // Steps are a hundredth of the total but at least 1 MiB: 1,024,000,000 bytes take 100
        // steps, the 32 MiB minimum takes 32.
        long long step = std::max(kMiB, total / 100);
        for (long long done = 0; done < total && !stopRequested;) {
            done = std::min(total, done + step);
            // The wait is measured from the start of the run, so delays in single steps do not add
            // up. A rate of 0 means no waiting.
            if (bps > 0) rate.pause(began + done / bps - monotonicSeconds());
            say("%13lld/%lld (%4.1f%%) @%.1fx\n", done, total, done * 100.0 / total,
                static_cast<double>(speed));
        }
        // This has to come before the lock below, since release() takes the same lock.
        if (stopRequested) {
            store.release(n);
            return 143;
        }
        DriveLock lock(store, n);
        DriveState now = store.load(n);
        // No zeros are written: dropping the data files and the tracks makes the disc empty. A dry
        // run skips this but still clears the busy mark.
        if (!o.dryRun) {
            now.tracks.clear();
            now.closed = false;
            store.clearMediumData(n);
        }
        now.busyPid = 0;
        store.save(now);
        store.setActivity(n, "idle");
        if (!o.notray) say("%s: reloading tray\n", dev.c_str());
        return 0;
    }

    // Where the bytes come from: the image, or mkisofs's standard output.
    int input = -1;
    long long bytes = -1;
    ChildProcess mkisofs;
    if (!o.image.empty()) {
        input = open(o.image.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (input < 0 || fstat(input, &st) != 0) {
            say(":-( unable to open64(\"%s\",O_RDONLY): %s\n", o.image.c_str(), strerror(errno));
            if (input >= 0) close(input);
            store.release(n);
            return 1;
        }
        bytes = st.st_size;
    } else {
        const char* env = getenv("MKISOFS");
        std::string program = env && *env ? env : "mkisofs";
        std::vector<std::string> msArgs;
        if (o.merge) {
            // mkisofs reads the old session from the drive's image file, while the message below
            // names the device the user gave.
            msArgs = {"-C", std::to_string(prevStart) + "," + std::to_string(start), "-M",
                      store.imagePath(n)};
            say("growisofs: growing the file system on %s: %s -C %ld,%ld -M %s\n", dev.c_str(),
                program.c_str(), prevStart, start, dev.c_str());
        }
        msArgs.insert(msArgs.end(), o.mkisofsArgs.begin(), o.mkisofsArgs.end());
        // A separate sizing run comes first because the room check and the progress lines need the
        // total before any data flows.
        long blocks = printSize(program, msArgs);
        if (blocks < 0) {
            say(":-( %s: %s could not size the image\n", dev.c_str(), program.c_str());
            store.release(n);
            return 1;
        }
        bytes = blocks * 2048LL;
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            store.release(n);
            return 1;
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), msArgs.begin(), msArgs.end());
        if (!mkisofs.start(argv, -1, p[1], 2)) {
            close(p[0]);
            close(p[1]);
            say(":-( %s: cannot run %s\n", dev.c_str(), program.c_str());
            store.release(n);
            return 1;
        }
        // With the write end left open here, the copy could not see the end of mkisofs's output.
        close(p[1]);
        input = p[0];
    }
    // Rounds up to whole blocks: 5000 bytes take 3.
    long blocks = static_cast<long>((bytes + 2047) / 2048);
    // Counted from the start block rather than from the end of the tracks, so -Z on a used
    // overwritable disc has the full capacity.
    long free = std::max(0L, s.effectiveCapacity() - start);
    // Only for use while input is still open; the error returns after it is closed call release()
    // directly.
    auto fail = [&](int rc) {
        close(input);
        mkisofs.kill();
        store.release(n);
        return rc;
    };
    if (blocks > free) {
        say(":-( %s: not enough room: %ld blocks free, %ld to be written\n", dev.c_str(), free,
            blocks);
        return fail(1);
    }
    // Reported before the medium image is opened, so the disc keeps its contents.
    if (s.faultSenseKey >= 0) {
        say(":-[ SENSE KEY=%X ASC=%02X ASCQ=%02X: %s\n", s.faultSenseKey, s.faultSenseCode,
            s.faultSenseQual, s.faultSenseText.c_str());
        return fail(1);
    }
    say("growisofs: writing %ld blocks to %s (%s) at block %ld, speed %dx%s\n", blocks, dev.c_str(),
        s.medium.c_str(), start, speed, o.dryRun ? ", dry run" : "");
    int image = -1;
    if (!o.dryRun) {
        // Opened without truncation, since growing a disc must keep the earlier blocks in the
        // file.
        image = open(store.imagePath(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (image < 0) {
            say(":-( %s: cannot open the medium image: %s\n", dev.c_str(), strerror(errno));
            return fail(1);
        }
    }
    MediumWriter writer(input, 8 * 1024 * 1024);
    // A fault value of 0 fails at the very start; -1 stands for no fault.
    long long failAfter = s.faultWriteFailMB >= 0 ? s.faultWriteFailMB * kMiB : -1;
    double began = monotonicSeconds();
    auto progress = [&](int64_t done, int fifo) {
        if (done >= bytes) return;  // the last line comes after the copy
        // One x is 1385 * 1024 bytes per second, so 28,364,800 bytes in 10 seconds show as 2.0x.
        // The test on elapsed avoids a division by zero.
        double elapsed = monotonicSeconds() - began;
        say("%13lld/%lld (%4.1f%%) @%.1fx, fifo %3d%%\n", static_cast<long long>(done), bytes,
            done * 100.0 / bytes, elapsed > 0 ? done / elapsed / (1385.0 * 1024) : 0.0, fifo);
        store.setActivity(n, "writing " + std::to_string(done / kMiB) + " of " +
                                 std::to_string(bytes / kMiB) + " MB");
    };
    CopyResult r = writer.copy(image, start * 2048LL, bytes, bps, failAfter, progress);
    // Closed before the result is looked at, because fail() closes only the input.
    if (image >= 0) close(image);
    if (r.stopped) return fail(143);
    if (r.failed || r.error) {
        say(":-[ LBA=%lld: write failed: %s\n", static_cast<long long>(start + r.bytes / 2048),
            r.error ? strerror(r.error) : "medium error, SENSE KEY=3 ASC=0C ASCQ=00");
        return fail(1);
    }
    // Closed before waiting: a mkisofs with more to write would otherwise block on the full pipe
    // and wait() would not return.
    close(input);
    input = -1;
    if (mkisofs.running()) {
        int rc = mkisofs.wait();
        if (rc != 0) {
            say(":-( %s: mkisofs ended with status %d\n", dev.c_str(), rc);
            store.release(n);
            return 1;
        }
    }
    // A short input fails the run before any track is recorded.
    if (r.bytes < bytes) {
        say(":-( %s: the input ended after %lld of %lld bytes\n", dev.c_str(),
            static_cast<long long>(r.bytes), bytes);
        store.release(n);
        return 1;
    }
    say("%13lld/%lld (100.0%%) @%.1fx\n", bytes, bytes, static_cast<double>(speed));
    {
        DriveLock lock(store, n);
        // Loaded afresh because the state may have changed while the lock was free; without a
        // known medium no track is recorded.
        DriveState now = store.load(n);
        const MediumType* type = now.mediumType();
        if (!o.dryRun && type) {
            if (type->overwritable) {
                // Only growing needs the copy: a -Z session starts at block 0, so its descriptors
                // already lie at block 16.
                if (o.merge) {
                    int fd = open(store.imagePath(n).c_str(), O_RDWR | O_CLOEXEC);
                    if (fd >= 0) {
                        copyVolumeDescriptors(fd, start, start + blocks);
                        close(fd);
                    }
                }
                // Old and new data become one track from block 0: 500 blocks written at 1000 give
                // a single track of 1500.
                now.tracks = {Track{1, 0, start + blocks, false}};
            } else {
                // The session number comes from the state before the new track is added, so a disc
                // with two sessions gets session 3.
                now.tracks.push_back(Track{now.sessionCount() + 1, start, blocks, false});
            }
            // -dvd-compat closes write-once media; overwritable ones stay open so that they can
            // grow again.
            now.closed = o.dvdCompat && !type->overwritable;
        }
        // Saved together with the new tracks, so no tool finds the drive idle with the old track
        // list.
        now.busyPid = 0;
        store.save(now);
    }
    store.setActivity(n, "idle");
    say("growisofs: %ld blocks written in %.3fs\n", blocks, monotonicSeconds() - began);
    if (!o.notray) say("%s: reloading tray\n", dev.c_str());
    return 0;
}

}  // namespace vdrive
