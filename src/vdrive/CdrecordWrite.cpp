// cdrecord stand-in: writing sessions and blanking rewritable media.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Cdrecord.h"
#include "IsoFileSystem.h"
#include "MediumWriter.h"
#include "Throughput.h"

namespace vdrive {

namespace {

constexpr long long kMiB = 1024 * 1024;

// One track to be written and where its bytes come from.
struct TrackInput {
    // Also the text shown in messages, so a track read from another virtual drive keeps its device
    // name here while the image path is used only for opening.
    std::string name;
    int fd = -1;
    // False for standard input, which the destructor must leave open; true for a descriptor that
    // openTracks opened.
    bool ownsFd = false;
    bool audio = false;
    long long offset = 0;  // where the track's bytes begin in the input
    long long bytes = -1;  // -1: until the input ends
    ~TrackInput() {
        if (ownsFd && fd >= 0) close(fd);
    }
    // An audio sector carries 2352 bytes of samples, a data sector 2048 bytes of user data.
    long sectorBytes() const { return audio ? 2352 : 2048; }
    // Rounds up to whole sectors: 5000 data bytes without padding give (5000 + 2047) / 2048 = 3. A
    // track of unknown length counts as its padding alone, so totals built from this are a lower
    // bound for such input.
    long blocks(long long pad) const {
        long long total = (bytes < 0 ? 0 : bytes) + pad;
        return static_cast<long>((total + sectorBytes() - 1) / sectorBytes());
    }
};

// The size test comes first because substr would throw if the start position wrapped below zero
// for a string shorter than the suffix.
bool endsWithNoCase(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && upper(s.substr(s.size() - suffix.size())) == upper(suffix);
}

// Little-endian, as RIFF stores its sizes: the bytes 24 08 00 00 (hex) give 0x0824 = 2084. The top
// byte is cast to unsigned before the shift so that a value of 128 or more does not land in the
// sign bit of an int.
uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the PCM samples of a RIFF WAVE file; a file that is not one is
// taken as raw samples.
void locateWaveData(TrackInput& t, long long fileSize) {
    // These defaults describe the whole file and stay in force when the header is not RIFF WAVE or
    // no data chunk turns up.
    t.offset = 0;
    t.bytes = fileSize;
    unsigned char head[12];
    if (pread(t.fd, head, sizeof head, 0) != 12 || memcmp(head, "RIFF", 4) != 0 ||
        memcmp(head + 8, "WAVE", 4) != 0)
        return;
    // The chunk list starts right after the 12-byte header. With a 16-byte format chunk first, the
    // walk goes from 12 to 12 + 8 + 16 = 36, finds "data" there and sets the offset to 44.
    long long pos = 12;
    unsigned char chunk[8];
    while (pread(t.fd, chunk, 8, pos) == 8) {
        long long size = le32(chunk + 4);
        if (memcmp(chunk, "data", 4) == 0) {
            t.offset = pos + 8;
            // The size field may claim more than the file holds, so it is cut to what follows the
            // chunk header.
            t.bytes = std::min(size, fileSize - t.offset);
            return;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not part of the size
        // field.
        pos += 8 + size + (size & 1);
    }
}

// Opens every track; prints the reason and returns false on failure.
bool openTracks(const DriveStore& store, const CdrecordOptions& o,
                std::vector<std::unique_ptr<TrackInput>>& inputs) {
    for (const std::string& name : o.tracks) {
        auto t = std::make_unique<TrackInput>();
        t->name = name;
        // The audio option makes every input audio; otherwise the file name extension decides for
        // each track separately.
        t->audio = o.audio || endsWithNoCase(name, ".wav") || endsWithNoCase(name, ".au");
        if (name == "-") {
            t->fd = 0;
            // Standard input has no size to ask for, so the length comes from the options; a
            // negative one means reading until the input ends.
            t->bytes = o.tsize;
            inputs.push_back(std::move(t));
            continue;
        }
        std::string path = name;
        long long isoStart = 0;
        // A path under /dev/ that resolves to no virtual drive gives -1 and is opened as an
        // ordinary path below.
        int reader = startsWith(name, "/dev/") ? store.resolve(name) : -1;
        if (reader >= 0) {
            // Reading another virtual drive: the copy source of a disc copy.
            DriveLock lock(store, reader, false);
            DriveState r = store.load(reader);
            if (!r.mediumPresent() || r.blank() || r.tracks.front().audio) {
                complain("cdrecord: Cannot read '%s': no data medium in virtual drive %d.\n",
                         name.c_str(), reader);
                return false;
            }
            path = store.imagePath(reader);
            // Needed only for the ISO size case, where the file system begins at the first track
            // and not at byte 0 of the image.
            isoStart = r.tracks.front().start;
        }
        t->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Set before the result is checked: the destructor skips a negative descriptor and closes
        // a good one if fstat fails.
        t->ownsFd = true;
        struct stat st;
        if (t->fd < 0 || fstat(t->fd, &st) != 0) {
            complain("cdrecord: Cannot open '%s': %s.\n", name.c_str(), strerror(errno));
            return false;
        }
        if (t->audio) {
            locateWaveData(*t, st.st_size);
        } else if (o.isosize) {
            std::string error;
            auto fs = IsoFileSystem::open(path, static_cast<uint32_t>(isoStart), error);
            if (!fs) {
                complain("cdrecord: Cannot get the ISO size of '%s': %s.\n", name.c_str(),
                         error.c_str());
                return false;
            }
            // Track length follows the size recorded in the file system and not the file size, so
            // data behind the volume is not copied: 1000 volume blocks give 2048000 bytes.
            t->offset = isoStart * 2048;
            t->bytes = static_cast<long long>(fs->volumeBlocks()) * 2048;
        } else {
            t->bytes = st.st_size;
        }
        inputs.push_back(std::move(t));
    }
    return true;
}

void waitForInput(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    // The 200 ms timeout lets the loop look at stopRequested regularly. Only a timeout returns 0,
    // so data, a hangup, an error or an interrupting signal all end the wait.
    while (!stopRequested && poll(&p, 1, 200) == 0) {
    }
}

void writeZeros(int fd, long long offset, long long bytes) {
    static const char zeros[64 * 1024] = {};
    // Works in pieces of at most 64 KiB and carries on after a partial write. pwrite takes its own
    // offset, so the file position of the descriptor does not move.
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<long long>(bytes, sizeof zeros));
        ssize_t w = pwrite(fd, zeros, n, offset);
        if (w <= 0) return;
        offset += w;
        bytes -= w;
    }
}

// Loads drive n for a write or blanking run: refuses a busy drive, makes
// the medium ready and shows the drive.  Caller holds the lock.
bool loadForRun(const DriveStore& store, int n, DriveState& s) {
    s = store.load(n);
    // The lock is held only for short steps, while a run lasts much longer; the pid stored in the
    // state is what keeps a second run out in between.
    if (s.busy()) {
        complain("cdrecord: Virtual drive %s is busy.\n", s.address().c_str());
        return false;
    }
    if (!prepareMedium(store, s)) return false;
    say("Virtual drive %d: dev=%s %s\n", n, s.address().c_str(), s.deviceFile().c_str());
    printIdentity(s);
    return true;
}

}  // namespace

// Runs in three stages: check the drive and mark it busy under the lock, copy the tracks without
// the lock, then take the lock again to record the new tracks. Returns 0 on success, 1 on failure
// and 143 (128 + SIGTERM) after a stop request. Once the drive is marked busy, each early return
// has to release it.
int cdrecordWrite(const DriveStore& store, int n, const CdrecordOptions& o) {
    installStopHandler();
    std::vector<std::unique_ptr<TrackInput>> inputs;
    // Inputs are opened before the target drive is locked. A source that is itself a virtual drive
    // takes its own lock, and if it were the target drive, a second flock inside the exclusive one
    // would wait forever.
    if (!openTracks(store, o, inputs)) return 1;
    for (const auto& t : inputs)
        if (t->fd == 0 && o.waiti) waitForInput(0);

    DriveState s;
    long start = 0, totalBlocks = 0;
    int speed = 1;
    {
        DriveLock lock(store, n);
        if (!loadForRun(store, n, s)) return 1;
        const MediumType* type = s.mediumType();
        // Only data tracks are padded, here and in the write loop below.
        for (const auto& t : inputs) totalBlocks += t->blocks(t->audio ? 0 : o.padsize);
        printMediumInfo(s, s.closed ? 0 : totalBlocks);
        // The refusals in this block return before busyPid is set, so leaving the scope, which
        // drops the lock, is all the cleanup they need.
        if (type && type->dvd) {
            complain("cdrecord: Found a %s medium; this recorder writes CD media only.\n",
                     s.medium.c_str());
            return 1;
        }
        // A speed of 0 means that the drive does not list this medium among those it writes.
        speed = s.writeSpeedFor(s.medium);
        if (!type || !type->recordable || speed == 0) {
            printCdb(0x2A);
            printSense(0x5, 0x30, 0x05, "cannot write this medium in this drive");
            complain("cdrecord: Cannot write %s media in virtual drive %s.\n", s.medium.c_str(),
                     s.address().c_str());
            return 1;
        }
        if (s.closed) {
            complain("cdrecord: Cannot read first writable address\n");
            return 1;
        }
        // The requested speed can only lower the drive's own: with a drive speed of 48, a request
        // for 16 gives 16 and one for 52 gives 48.
        if (o.speed > 0) speed = std::min(speed, o.speed);
        // Fixed while the lock is held. The busy mark saved next keeps other runs from taking the
        // same blocks once the lock is gone.
        start = s.nextWritable();
        s.busyPid = getpid();
        store.save(s);
    }
    store.setActivity(n, "writing");

    // Measured against the capacity without the overburn allowance. A misfit is only a warning
    // here; it becomes an error after the grace period unless overburning was asked for.
    bool fits = totalBlocks <= s.freeBlocks();
    if (!fits) say("Warning: the data may not fit on current disk.\n");
    for (size_t i = 0; i < inputs.size(); ++i) {
        const TrackInput& t = *inputs[i];
        if (t.bytes < 0)
            say("Track %02zu: %s unknown length\n", i + 1, t.audio ? "audio" : "data ");
        else
            say("Track %02zu: %s %4lld MB\n", i + 1, t.audio ? "audio" : "data ",
                (t.bytes + (t.audio ? 0 : o.padsize)) / kMiB);
    }
    // CD time runs at 75 sectors a second. For 10000 sectors that is 133 s with 25 left over,
    // shown as 02:13.33 because 25 * 100 / 75 = 33.
    long secs = totalBlocks / 75;
    say("Total: %4lld MB (%02ld:%02ld.%02ld), %ld sectors\n",
        static_cast<long long>(totalBlocks) * 2048 / kMiB, secs / 60, secs % 60,
        (totalBlocks % 75) * 100 / 75, totalBlocks);
    say("Starting to write CD/DVD at speed %d in %s %s mode for %s session.\n", speed,
        o.dummy ? "dummy" : "real", o.dao ? "SAO" : "TAO", o.multi ? "multi" : "single");
    say("Last chance to quit, starting %s write in %d seconds.\n", o.dummy ? "dummy" : "real",
        o.gracetime);
    Throughput rate(&store);
    rate.pause(o.gracetime);
    // A stop during the grace period ends the run before the image is opened, so the medium is
    // unchanged.
    if (stopRequested) {
        store.release(n);
        return 143;
    }
    if (!fits && !o.overburn) {
        complain("cdrecord: Data does not fit on current disk.\n");
        store.release(n);
        return 1;
    }
    // An injected sense fault also strikes before the image is opened and leaves the medium's data
    // alone.
    if (s.faultSenseKey >= 0) {
        printCdb(0x2A);
        printSense(s.faultSenseKey, s.faultSenseCode, s.faultSenseQual, s.faultSenseText);
        complain("cdrecord: Write error; aborting.\n");
        store.release(n);
        return 1;
    }

    // Stays -1 in a dummy run, and the tests of out and image below then skip the padding writes
    // and the close.
    int image = -1;
    if (!o.dummy) {
        // Opened without O_TRUNC because earlier sessions live in the same image file.
        image = open(store.imagePath(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (image < 0) {
            complain("cdrecord: Cannot open the medium image: %s.\n", strerror(errno));
            store.release(n);
            return 1;
        }
    }
    // Past the end of the medium (plus the 2% that overburning squeezes in) every
    // write fails, as does everything after the injected failure point.
    long overburnBlocks = o.overburn ? s.effectiveCapacity() / 50 : 0;
    // Counted from the start of this session. An empty 359849-block disc with overburning allows
    // 359849 + 7196 = 367045 blocks; with a start at 21400 and no overburning, 338449 remain.
    long long limitBytes = (s.effectiveCapacity() + overburnBlocks - start) * 2048LL;
    // -1 switches the injected failure off, while 0 makes the very first write fail.
    long long failAt = s.faultWriteFailMB >= 0 ? s.faultWriteFailMB * kMiB : -1;
    double bps = rate.bytesPerSecond(speed, false);
    double began = monotonicSeconds();
    long long written = 0;  // bytes of all tracks so far, for the fault
    long lba = start;
    // Collected here and stored only after all tracks succeeded, so a failed or stopped run adds
    // none to the drive state.
    std::vector<Track> newTracks;
    int session = s.sessionCount() + 1;
    bool ok = true;
    for (size_t i = 0; i < inputs.size() && ok; ++i) {
        TrackInput& t = *inputs[i];
        long long pad = t.audio ? 0 : o.padsize;
        long long trackMB = t.bytes < 0 ? -1 : (t.bytes + pad) / kMiB;
        int out = image;
        int audioFd = -1;
        // Data tracks share the image, each at its block address times 2048; an audio track gets a
        // file of its own and starts at 0.
        long long outOffset = lba * 2048LL;
        if (t.audio && !o.dummy) {
            // Numbered by position on the disc, not in this run: with two tracks already there,
            // the first input becomes track 3.
            audioFd = open(store.audioPath(n, static_cast<int>(s.tracks.size() + i + 1)).c_str(),
                           O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            out = audioFd;
            outOffset = 0;
        }
        // Standard input keeps offset 0 and is therefore never seeked, which a pipe would not
        // allow.
        if (t.offset > 0) lseek(t.fd, t.offset, SEEK_SET);
        MediumWriter writer(t.fd, static_cast<size_t>(o.fifo));
        writer.prefill(t.bytes);
        long long room = limitBytes - (lba - start) * 2048LL;
        long long failAfter = room;
        // The nearer of the medium's end and the injected failure point applies. With failure at
        // 50 MB and 30 MB already written, this track fails after 20 MB; the lower bound of 0
        // covers a point already passed.
        if (failAt >= 0) failAfter = std::min(failAfter, std::max(0LL, failAt - written));
        char label[32];
        snprintf(label, sizeof label, "%02zu", i + 1);
        auto progress = [&](int64_t done, int fifo) {
            // The line with the whole size comes once, after the track (a reader
            // adds a track's size to its total when it sees it).
            if (trackMB >= 0 && done / kMiB >= trackMB) return;
            double elapsed = monotonicSeconds() - began;
            // Single CD speed is 150 KiB a second, so 15360000 bytes in 10 s show as 10.0x. The
            // time counts from the first track, hence the bytes of earlier tracks are included.
            double x = elapsed > 0 ? (written + done) / elapsed / (150.0 * 1024) : 0;
            if (trackMB >= 0)
                say("Track %s: %4lld of %4lld MB written (fifo %3d%%) [buf 100%%] %5.1fx.\r", label,
                    static_cast<long long>(done / kMiB), trackMB, fifo, x);
            else
                say("Track %s: %4lld MB written (fifo %3d%%) [buf 100%%] %5.1fx.\r", label,
                    static_cast<long long>(done / kMiB), fifo, x);
            store.setActivity(n, "writing track " + std::string(label) + ": " +
                                     std::to_string(done / kMiB) + " MB");
        };
        CopyResult r = writer.copy(out, outOffset, t.bytes, bps, failAfter, progress);
        long long bytes = r.bytes;
        // Padding follows the copied data unless the copy hit its failure point. A dummy run
        // counts the bytes without writing them.
        if (pad > 0 && (r.inputEnded || t.bytes < 0 || bytes == t.bytes) && !r.failed) {
            if (out >= 0) writeZeros(out, outOffset + bytes, pad);
            bytes += pad;
        }
        // Fills the last data sector: after 5000 bytes, 5000 % 2048 = 904, so 1144 zeros follow.
        // The count in bytes is left alone because the block count below rounds up anyway.
        if (out >= 0 && !t.audio && bytes % 2048)
            writeZeros(out, outOffset + bytes, 2048 - bytes % 2048);
        if (audioFd >= 0) close(audioFd);
        // Updated before the error checks, since the choice of sense data compares this total with
        // the injected failure point.
        written += bytes;
        say("\n");
        if (r.stopped) {
            ok = false;
            break;
        }
        if (r.failed || r.error) {
            // Whole sectors written before the failure are skipped: a track at block 1000 that
            // fails after 10240000 data bytes reports block 6000.
            long failedLba = lba + static_cast<long>(bytes / t.sectorBytes());
            printCdb(0x2A);
            // A system error comes first, then the injected failure; what remains is a write that
            // ran past the end of the medium.
            if (r.error)
                printSense(0x3, 0x0C, 0x00, std::string("write error: ") + strerror(r.error));
            else if (failAt >= 0 && written >= failAt)
                printSense(0x3, 0x0C, 0x00, "write error");
            else
                printSense(0x5, 0x21, 0x00, "logical block address out of range");
            complain("cdrecord: A write error occurred at block %ld; aborting.\n", failedLba);
            ok = false;
            break;
        }
        // Compares the copied bytes and not the padded count, since padding could hide a short
        // input.
        if (t.bytes >= 0 && r.bytes < t.bytes) {
            complain("cdrecord: Input ended after %lld of %lld bytes of track %s; aborting.\n",
                     static_cast<long long>(r.bytes), t.bytes, label);
            ok = false;
            break;
        }
        long long shownMB = bytes / kMiB;
        say("Track %s: %4lld of %4lld MB written (fifo %3d%%) [buf 100%%].\n", label, shownMB,
            trackMB >= 0 ? trackMB : shownMB, writer.fifoPercent());
        say("Track %s: %lld bytes written (%lld sectors).\n", label, bytes,
            (bytes + t.sectorBytes() - 1) / t.sectorBytes());
        Track track;
        track.session = session;
        track.start = lba;
        track.blocks = static_cast<long>((bytes + t.sectorBytes() - 1) / t.sectorBytes());
        track.audio = t.audio;
        newTracks.push_back(track);
        // The next track starts directly behind this one, on a whole block.
        lba += track.blocks;
    }
    if (image >= 0) close(image);
    if (!ok) {
        store.release(n);
        return stopRequested ? 143 : 1;
    }
    say("Writing took %.3f s.\n", monotonicSeconds() - began);
    say("Fixating...\n");
    double fixating = monotonicSeconds();
    rate.pause(1.0);
    say("Fixating took %.3f s.\n", monotonicSeconds() - fixating);
    {
        // The state is loaded again because the lock was free during the copy; saving the old copy
        // would undo changes made by others meanwhile.
        DriveLock lock(store, n);
        DriveState now = store.load(n);
        if (!o.dummy) {
            now.tracks.insert(now.tracks.end(), newTracks.begin(), newTracks.end());
            // A multi-session write leaves the disc open so that a later run can append another
            // session.
            now.closed = !o.multi;
        }
        // Cleared in the same save that adds the tracks, so no reader sees the drive idle without
        // them.
        now.busyPid = 0;
        store.save(now);
    }
    store.setActivity(n, "idle");
    return 0;
}

// Follows the same pattern as the write run: check and mark busy under the lock, wait without it,
// then change the reloaded state under the lock. Returns 0, 1 or 143 in the same way.
int cdrecordBlank(const DriveStore& store, int n, const CdrecordOptions& o) {
    installStopHandler();
    static const char* modes[] = {"all",   "fast",    "minimal",   "session",
                                  "track", "unclose", "unreserve", "trtail"};
    bool known = false;
    // The mode is checked before the drive is touched, so a wrong name leaves no trace in its
    // state.
    for (const char* m : modes) known = known || o.blank == m;
    if (!known) {
        complain("cdrecord: Bad blanking type '%s'; blank=help lists them.\n", o.blank.c_str());
        return 1;
    }
    DriveState s;
    int speed = 1;
    {
        DriveLock lock(store, n);
        if (!loadForRun(store, n, s)) return 1;
        printMediumInfo(s, 0);
        const MediumType* type = s.mediumType();
        speed = s.writeSpeedFor(s.medium);
        // DVD+RW is refused by name although its medium type is marked erasable.
        if (!type || !s.erasable || s.medium == "DVD+RW" || speed == 0) {
            printCdb(0xA1);
            printSense(0x5, 0x30, 0x05, "medium is not erasable in this drive");
            complain("cdrecord: Cannot blank disk, aborting.\n");
            return 1;
        }
        if (o.speed > 0) speed = std::min(speed, o.speed);
        s.busyPid = getpid();
        store.save(s);
    }
    store.setActivity(n, "blanking (" + o.blank + ")");
    say("Starting to write CD/DVD at speed %d in %s BLANK mode for single session.\n", speed,
        o.dummy ? "dummy" : "real");
    say("Blanking %s\n", o.blank == "all"       ? "entire disk"
                         : o.blank == "session" ? "last session"
                                                : "PMA, TOC, pregap");
    // The drive is already marked busy at this point, so the failure path has to release it.
    if (s.faultSenseKey >= 0) {
        printCdb(0xA1);
        printSense(s.faultSenseKey, s.faultSenseCode, s.faultSenseQual, s.faultSenseText);
        complain("cdrecord: Cannot blank disk, aborting.\n");
        store.release(n);
        return 1;
    }
    // Blanking takes as long as writing a few MB (fast) or the data on the
    // disc (all), at most half a minute of demonstration time.
    Throughput rate(&store);
    double bps = rate.bytesPerSecond(speed, false);
    // The 8 MB floor also holds for a full blank: data ending at block 1000 is 2048000 bytes and
    // still counts as 8388608, while block 10000 gives 20480000.
    double bytes = o.blank == "all" ? std::max(8.0 * kMiB, s.dataEnd() * 2048.0) : 8.0 * kMiB;
    double began = monotonicSeconds();
    if (bps > 0) rate.pause(std::min(30.0, bytes / bps));
    // Tracks are removed only after the wait, so a stop request up to here leaves the disc as it
    // was.
    if (stopRequested) {
        store.release(n);
        return 143;
    }
    {
        DriveLock lock(store, n);
        DriveState now = store.load(n);
        if (!o.dummy) {
            if (o.blank == "session" || o.blank == "track") {
                // With tracks in sessions 1, 2, 2, blanking the session leaves one track and
                // blanking the track leaves two. On a disc without tracks neither removes
                // anything.
                int last = now.sessionCount();
                if (o.blank == "track" && !now.tracks.empty())
                    now.tracks.pop_back();
                else
                    now.tracks.erase(
                        std::remove_if(now.tracks.begin(), now.tracks.end(),
                                       [last](const Track& t) { return t.session == last; }),
                        now.tracks.end());
                now.closed = false;
            } else if (o.blank == "unclose") {
                // Only reopens the disc; its tracks stay.
                now.closed = false;
            } else {
                // The remaining modes, fast and minimal as well as all, empty the disc completely
                // and delete its image and audio files. They differ only in the waiting time and
                // the text shown.
                now.tracks.clear();
                now.closed = false;
                store.clearMediumData(n);
            }
        }
        now.busyPid = 0;
        store.save(now);
    }
    store.setActivity(n, "idle");
    say("Blanking took %.3f s.\n", monotonicSeconds() - began);
    return 0;
}

}  // namespace vdrive
