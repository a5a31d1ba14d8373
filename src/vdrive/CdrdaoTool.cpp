// cdrdao stand-in: "copy" makes a one-to-one copy (same tracks at the same
// blocks, disc closed) of the medium in the source drive onto the blank
// medium in the recorder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "DriveStore.h"
#include "MediumWriter.h"
#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

// Copies one virtual disc to another in three phases. Under the locks of both drives it checks the
// media and marks the recorder busy; with no lock held it then streams the tracks one after
// another through MediumWriter; finally it locks the recorder again to store the track table and
// clear the busy mark. Data tracks share one image file per drive, while an audio track has a file
// of its own. Once the recorder is marked busy, an early exit has to go through the release
// lambda.
constexpr long long kMiB = 1024 * 1024;

struct CdrdaoOptions {
    std::string command;
    std::string source, device;
    bool simulate = false, multi = false, eject = false;
    int speed = 0;
};

// Fills o from the command line; the first word without a dash becomes the command and later ones
// are dropped. An option that takes a value must be named here even if it is ignored, because an
// unknown dash option skips only itself: its value would otherwise be taken for the command.
void parse(const Args& args, CdrdaoOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the following argument by advancing i, so the loop does not see it again. At
        // the end of the line it yields an empty string and leaves i alone.
        auto value = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
        long v = 0;
        if (a == "--source-device")
            o.source = value();
        else if (a == "--device")
            o.device = value();
        else if (a == "--speed")
            o.speed = parseLong(value(), v) ? static_cast<int>(v) : 0;
        else if (a == "-v" || a == "--source-driver" || a == "--driver" || a == "--buffers" ||
                 a == "--datafile" || a == "--paranoia-mode")
            value();
        else if (a == "--simulate")
            o.simulate = true;
        else if (a == "--multi")
            o.multi = true;
        else if (a == "--eject")
            o.eject = true;
        else if (!a.empty() && a[0] == '-')
            continue;  // -n, --on-the-fly, --force, ...
        else if (o.command.empty())
            o.command = a;
    }
}

// Splits a block count into minutes, seconds and frames at 75 frames a second: 10000 gives
// 02:13:25. No lead-in offset is added, because the result also serves for track lengths.
void msf(long lba, char* out, size_t size) {
    snprintf(out, size, "%02ld:%02ld:%02ld", lba / (75 * 60), lba / 75 % 60, lba % 75);
}

}  // namespace

// Returns 0 after a finished copy or the version command, 2 without a command, 143 when stopped
// and 1 for other errors.
int cdrdaoMain(const Args& args) {
    CdrdaoOptions o;
    parse(args, o);
    say("Cdrdao version 1.2.4-vdrive - virtual disc copier\n");
    if (o.command == "version" || o.command.empty()) return o.command.empty() ? 2 : 0;
    if (o.command != "copy") {
        say("ERROR: command '%s' is not supported by the virtual drives (only copy).\n",
            o.command.c_str());
        return 1;
    }
    installStopHandler();
    DriveStore store;
    int src = store.resolve(o.source), dst = store.resolve(o.device);
    if (src < 0 || dst < 0) {
        say("ERROR: Cannot open SCSI device '%s'.\n", (src < 0 ? o.source : o.device).c_str());
        return 1;
    }
    // Must come before the locking below, which would otherwise lock the same drive twice.
    if (src == dst) {
        say("ERROR: The source and the recorder must be different drives.\n");
        return 1;
    }
    DriveState from, to;
    {
        // The lower drive number is locked first whatever the direction, so a copy from 0 to 1 and
        // one from 1 to 0 cannot each hold the lock the other waits for.
        DriveLock lockSrc(store, std::min(src, dst));
        DriveLock lockDst(store, std::max(src, dst));
        from = store.load(src);
        to = store.load(dst);
        say("Source: %s %s Rev: %s (virtual drive %d, %s)\n", from.vendor.c_str(),
            from.product.c_str(), from.revision.c_str(), src, from.address().c_str());
        say("Recorder: %s %s Rev: %s (virtual drive %d, %s)\n", to.vendor.c_str(),
            to.product.c_str(), to.revision.c_str(), dst, to.address().c_str());
        // Both trays are closed and saved before the media are examined, so they stay closed even
        // when a check below refuses the copy.
        from.trayOpen = false;
        to.trayOpen = false;
        store.save(from);
        store.save(to);
        // Later code calls tracks.front() and tracks.back(), which need at least one track, so a
        // blank source has to be turned away here.
        if (!from.mediumPresent() || from.blank()) {
            say("ERROR: No readable disc in the source drive.\n");
            return 1;
        }
        if (to.busy() || from.busy()) {
            say("ERROR: Drive busy.\n");
            return 1;
        }
        if (!to.mediumPresent()) {
            say("ERROR: No disc in the recorder.\n");
            return 1;
        }
        const MediumType* type = to.mediumType();
        if (type->dvd || !type->recordable || to.writeSpeedFor(to.medium) == 0) {
            say("ERROR: The recorder cannot write the %s medium in it.\n", to.medium.c_str());
            return 1;
        }
        if (!to.blank()) {
            say("ERROR: Medium in recorder is not empty.\n");
            return 1;
        }
        // The locks end with this block, but the copy runs much longer. The saved process ID is
        // what marks the recorder as taken in the meantime; from and to are only snapshots from
        // here on.
        to.busyPid = getpid();
        store.save(to);
    }
    store.setActivity(dst, "copying from drive " + std::to_string(src));
    // Wraps the exit code so that a return after the claim also gives the recorder back.
    auto release = [&](int rc) {
        store.release(dst);
        return rc;
    };

    say("Reading source disc...\n");
    say("Track   Mode    Flags  Start                Length\n");
    say("------------------------------------------------------------\n");
    long long totalBytes = 0;
    char a[64], b[64];
    for (size_t i = 0; i < from.tracks.size(); ++i) {
        const Track& t = from.tracks[i];
        msf(t.start, a, sizeof a);
        msf(t.blocks, b, sizeof b);
        say("%2zu      %-5s   %d      %s(%6ld)     %s(%6ld)\n", i + 1, t.audio ? "AUDIO" : "DATA",
            t.audio ? 0 : 4, a, t.start, b, t.blocks);
        // An audio block holds 2352 bytes and a data block 2048, so the total cannot be derived
        // from the block count alone.
        totalBytes += t.blocks * (t.audio ? 2352LL : 2048LL);
    }
    msf(from.dataEnd(), a, sizeof a);
    say("Leadout %-5s   %d      %s(%6ld)\n", from.tracks.back().audio ? "AUDIO" : "DATA", 0, a,
        from.dataEnd());
    if (from.dataEnd() > to.effectiveCapacity()) {
        say("ERROR: The source disc (%ld blocks) does not fit on the medium (%ld blocks).\n",
            from.dataEnd(), to.effectiveCapacity());
        return release(1);
    }
    // The requested speed can only lower the drive's own: with a drive speed of 16, asking for 40
    // gives 16 and asking for 8 gives 8.
    int speed = to.writeSpeedFor(to.medium);
    if (o.speed > 0) speed = std::min(speed, o.speed);
    say("Starting write at speed %d%s...\n", speed, o.simulate ? " (simulation)" : "");
    // A configured command fault ends the run before the recorder's image is opened or created.
    if (to.faultSenseKey >= 0) {
        say("ERROR: Write command failed: sense key %X, ASC %02X, ASCQ %02X (%s).\n",
            to.faultSenseKey, to.faultSenseCode, to.faultSenseQual, to.faultSenseText.c_str());
        return release(1);
    }
    Throughput rate(&store);
    double bps = rate.bytesPerSecond(speed, false);
    int srcImage = open(store.imagePath(src).c_str(), O_RDONLY | O_CLOEXEC);
    int dstImage =
        o.simulate ? -1 : open(store.imagePath(dst).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A missing source image is fatal only when the first track is data, since audio tracks are
    // read from their own files. A simulation has no destination image, so its -1 is no error.
    if ((srcImage < 0 && from.tracks.front().audio == false) || (!o.simulate && dstImage < 0)) {
        say("ERROR: Cannot access the media: %s.\n", strerror(errno));
        if (srcImage >= 0) close(srcImage);
        if (dstImage >= 0) close(dstImage);
        return release(1);
    }
    long long done = 0;
    // Position of the configured write fault in bytes from the start of the whole copy; -1 means
    // none.
    long long failAt = to.faultWriteFailMB >= 0 ? to.faultWriteFailMB * kMiB : -1;
    long long totalMB = totalBytes / kMiB;
    long long lastShown = -1;
    bool failed = false;
    for (size_t i = 0; i < from.tracks.size() && !failed && !stopRequested; ++i) {
        const Track& t = from.tracks[i];
        say("Writing track %02zu (mode %s)...\n", i + 1, t.audio ? "AUDIO/AUDIO" : "MODE1/MODE1");
        long long bytes = t.blocks * (t.audio ? 2352LL : 2048LL);
        int in = srcImage, out = dstImage;
        // A data track lies in the image at its block number times 2048, and using the same offset
        // on both sides keeps it at the same blocks.
        long long inOffset = t.start * 2048LL, outOffset = t.start * 2048LL;
        int audioIn = -1, audioOut = -1;
        if (t.audio) {
            audioIn =
                open(store.audioPath(src, static_cast<int>(i + 1)).c_str(), O_RDONLY | O_CLOEXEC);
            if (!o.simulate)
                audioOut = open(store.audioPath(dst, static_cast<int>(i + 1)).c_str(),
                                O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            in = audioIn;
            out = audioOut;
            // An audio file holds just its one track, so both offsets start at 0.
            inOffset = outOffset = 0;
        }
        // The writer is given only the descriptor, so the read position must be set before
        // prefill.
        if (in >= 0) lseek(in, inOffset, SEEK_SET);
        // A source file that could not be opened is replaced by a stream of zeros, so the track
        // keeps its full length.
        int zero = in >= 0 ? -1 : open("/dev/zero", O_RDONLY | O_CLOEXEC);
        MediumWriter writer(in >= 0 ? in : zero, 2 * 1024 * 1024);
        writer.prefill(bytes);
        // Turns the disc-wide fault position into one relative to this track: a fault at 100 MiB
        // with 60 MiB done leaves 40 MiB.
        long long failAfter = failAt >= 0 ? std::max(0LL, failAt - done) : -1;
        auto progress = [&](int64_t trackDone, int fifo) {
            // Reports a megabyte count once, however often the writer calls. The final count is
            // held back because it is printed after the loop.
            long long mb = (done + trackDone) / kMiB;
            if (mb == lastShown || mb >= totalMB) return;
            lastShown = mb;
            say("Wrote %lld of %lld MB (Buffer %d%%).\n", mb, totalMB, std::max(fifo, 1));
            store.setActivity(
                dst, "copying: " + std::to_string(mb) + " of " + std::to_string(totalMB) + " MB");
        };
        CopyResult r = writer.copy(out, outOffset, bytes, bps, failAfter, progress);
        // A source track shorter than its table entry reads as zeros.
        if (!r.failed && !r.stopped && r.bytes < bytes && out >= 0) {
            // Fills the gap in pieces of 2048 bytes, the last one cut to fit: with 3040 bytes
            // missing it writes 2048 and then 992.
            static const char zeros[2048] = {};
            for (long long pos = r.bytes; pos < bytes; pos += 2048)
                (void)!pwrite(out, zeros,
                              static_cast<size_t>(std::min<long long>(2048, bytes - pos)),
                              outOffset + pos);
        }
        if (audioIn >= 0) close(audioIn);
        if (audioOut >= 0) close(audioOut);
        if (zero >= 0) close(zero);
        if (r.failed || r.error) {
            say("ERROR: Write failed at block %lld: %s.\n",
                static_cast<long long>(t.start + r.bytes / 2048),
                r.error ? strerror(r.error) : "medium error");
            failed = true;
        }
        // Adds the length from the track table, not the bytes read, so progress and the fault
        // position stay in step with totalBytes after a short track.
        done += bytes;
    }
    if (srcImage >= 0) close(srcImage);
    if (dstImage >= 0) close(dstImage);
    // Leaves before the track table is stored. A stop request takes precedence over a write
    // failure in the exit code.
    if (failed || stopRequested) return release(stopRequested ? 143 : 1);
    say("Wrote %lld of %lld MB (Buffer 100%%).\n", totalMB, totalMB);
    say("Closing the disc...\n");
    {
        // The state is loaded afresh because it may have changed while the copy ran without the
        // lock; saving the old snapshot would undo such changes.
        DriveLock lock(store, dst);
        DriveState s = store.load(dst);
        if (!o.simulate) {
            // The data is in place by now, so the new track table never describes a copy that
            // broke off. A simulation leaves tracks and closed as they were.
            s.tracks = from.tracks;
            s.closed = !o.multi;
        }
        s.busyPid = 0;
        if (o.eject) s.trayOpen = true;
        store.save(s);
    }
    store.setActivity(dst, "idle");
    say("Copy finished.\n");
    return 0;
}

}  // namespace vdrive
