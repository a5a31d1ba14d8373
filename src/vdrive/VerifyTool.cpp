// The verify program: compares what was written with its source (a data
// track directory against the ISO 9660 file system of the medium's last
// session, an image file or another drive's medium byte for byte), and
// reads the ISO header of a session (-readISOHeader).
//
// Output: progress lines "<n> MB, <m> ...", one line beginning "error:"
// per difference, exit status 0 when everything matched.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "DriveStore.h"
#include "IsoFileSystem.h"
#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

// Compares a source with written blocks and turns the result into an exit status: 0 for a match, 1
// for a difference or a failed access, 2 for wrong usage. verifyMain resolves the device argument
// into a Target, then chooses by the kind of source: a directory is walked by DirectoryCompare,
// while an image or another drive goes to compareBytes. Either way a Progress object prints the MB
// lines and holds the reading down to the chosen rate. Track starts and lengths are counted in
// 2048-byte blocks and multiplied up to byte offsets before the raw comparison.
constexpr long long kMiB = 1024 * 1024;

// What the device argument names: a virtual drive's medium or a plain file.
struct Target {
    std::string path;           // file holding the data blocks
    std::vector<Track> tracks;  // empty for a plain file
    bool drive = false;
    // Falls back to block 0 when there is no such track, so a plain image file is read from its
    // beginning.
    long lastSessionStart() const {
        const Track* first = lastSessionFirstTrack(tracks);
        return first ? first->start : 0;
    }
    // Returns -1 and leaves `out` untouched when there is no track. A start of 0 is a valid
    // result, so callers have to test for >= 0.
    long firstTrackOfLastSession(Track& out) const {
        const Track* first = lastSessionFirstTrack(tracks);
        if (!first) return -1;
        out = *first;
        return first->start;
    }
};

// Tries the name as a virtual drive first and as a regular file second. On false, `error` holds
// the message to print; on true for a drive, t.tracks has at least one entry.
bool openTarget(const std::string& device, Target& t, std::string& error) {
    struct stat st;
    std::unique_ptr<DriveStore> store;
    try {
        store = std::make_unique<DriveStore>();
    } catch (const std::exception&) {
        // Without virtual drives only plain files can be read.
    }
    int n = store ? store->resolve(device) : -1;
    if (n >= 0) {
        // The lock object lives until this block returns, so it spans the loading of the state but
        // not the comparison that follows.
        DriveLock lock(*store, n, false);
        DriveState s = store->load(n);
        if (!s.mediumPresent()) {
            error = "no medium in " + device;
            return false;
        }
        t.path = store->imagePath(n);
        t.tracks = s.tracks;
        t.drive = true;
        // Refusing a blank medium here is what lets verifyMain call src.tracks.front() without a
        // check of its own.
        if (t.tracks.empty()) {
            error = "the medium in " + device + " is blank";
            return false;
        }
        return true;
    }
    if (stat(device.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        t.path = device;
        return true;
    }
    error = "cannot open " + device +
            (n < 0 && startsWith(device, "/dev/") ? ": no such virtual drive" : "");
    return false;
}

// Reads at the drive's pace and reports each MiB compared.
class Progress {
public:
    Progress(double bytesPerSecond, std::string unit)
        : rate_(bytesPerSecond), unit_(std::move(unit)) {}
    // `second` is the number printed after the MB count: files so far for a directory, the total
    // MB for a byte comparison. One call can print several lines: 2.5 MiB added at the start
    // reports 1 and 2 and leaves nextReport_ at 3 MiB.
    void add(long long bytes, long long second) {
        done_ += bytes;
        while (done_ >= nextReport_) {
            say("%lld MB, %lld %s\n", nextReport_ / kMiB, second, unit_.c_str());
            nextReport_ += kMiB;
        }
        if (rate_ > 0) {
            // The wait is the time at which done_ bytes are due, less the time now. With 30 MB
            // done at 10 MB/s, 3 s are due; if 2 s have passed, it sleeps for 1 s. Counting from
            // start_ rather than from the last call lets a slow stretch be caught up.
            double wait = start_ + done_ / rate_ - monotonicSeconds();
            if (wait > 0) {
                // timespec wants whole seconds and a remainder below 1e9 ns: 1.25 s becomes 1 and
                // 250000000.
                struct timespec ts = {static_cast<time_t>(wait),
                                      static_cast<long>((wait - static_cast<long>(wait)) * 1e9)};
                // A sleep cut short by a signal is not resumed; the next add() works out the wait
                // afresh from start_.
                nanosleep(&ts, nullptr);
            }
        }
    }
    long long done() const { return done_; }

private:
    double rate_;
    std::string unit_;
    // Pacing is measured from construction, so time spent between creating the object and the
    // first add() counts as reading time.
    double start_ = monotonicSeconds();
    long long done_ = 0;
    long long nextReport_ = kMiB;
};

// The name mkisofs gives a file without Rock Ridge or Joliet names: upper
// case, one dot at most (the last one, not a leading one), everything else
// that is not a letter, digit or underscore becomes an underscore.
std::string isoName(const std::string& name) {
    // Examples: "my.tar.gz" gives "MY_TAR.GZ", ".profile" gives "_PROFILE" and "notes." gives
    // "NOTES". lastDot is found in `name` but used as an index into `up`, so upper() has to keep
    // the length.
    size_t lastDot = name.rfind('.');
    if (lastDot == 0) lastDot = std::string::npos;
    std::string out;
    std::string up = upper(name);
    for (size_t i = 0; i < up.size(); ++i) {
        char c = up[i];
        if (i == lastDot)
            out += '.';
        else
            out += (isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Goes from the strictest match to the loosest, so an exact name wins over one that differs in
// case or was rewritten. The result points into `entries` and is valid only as long as that vector
// is left unchanged.
const IsoFileSystem::Entry* findEntry(const std::vector<IsoFileSystem::Entry>& entries,
                                      const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    for (const auto& e : entries)
        if (upper(e.name) == upper(name)) return &e;
    // Both sides go through isoName, so "my file.txt" on disk finds "MY_FILE.TXT" as well as a
    // name kept in its original form.
    std::string wanted = isoName(name);
    for (const auto& e : entries)
        if (isoName(e.name) == wanted) return &e;
    // Names longer than the file system allows are cut.
    const IsoFileSystem::Entry* prefix = nullptr;
    // Only entries of 30 characters or more count as cut names, so "READ" is not taken for
    // "README". If two entries fit, null is returned rather than a guess, and the caller reports
    // the file as missing.
    for (const auto& e : entries) {
        std::string have = isoName(e.name);
        if (have.size() >= 30 && startsWith(wanted, have)) {
            if (prefix) return nullptr;
            prefix = &e;
        }
    }
    return prefix;
}

// Walks the disk tree and looks up each name on the medium. The check runs one way: entries that
// exist only on the medium are not reported. The file system and the progress object are held by
// reference and must outlive this one.
class DirectoryCompare {
public:
    DirectoryCompare(const IsoFileSystem& fs, Progress& progress) : fs_(fs), progress_(progress) {}

    // `rel` is the path shown in messages, empty at the top, where the caller passes a null
    // isoDir. A directory that cannot be read counts as one difference, and the walk goes on with
    // its siblings.
    void compare(const std::string& diskDir, Iso_Node* isoDir, const std::string& rel, int depth) {
        // Because links are followed, a link to a parent directory could lead round in a circle;
        // this bounds the recursion.
        if (depth > 64) return;
        DIR* d = opendir(diskDir.c_str());
        if (!d) {
            difference(rel.empty() ? "." : rel,
                       std::string("cannot read the directory: ") + strerror(errno));
            return;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        // Closed before descending, so the walk holds one directory handle at a time however deep
        // it goes.
        closedir(d);
        // readdir returns names in no fixed order; sorting makes the reports come out in the same
        // order on each run.
        std::sort(names.begin(), names.end());
        // Each level keeps its own list, so the entry pointer `e` stays valid while compare()
        // recurses.
        std::vector<IsoFileSystem::Entry> entries = fs_.list(isoDir);
        for (const std::string& name : names) {
            std::string path = diskDir + "/" + name;
            std::string relName = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            // Links are followed, as the image was made with -follow-links; a
            // dangling one did not go into the image.
            if (stat(path.c_str(), &st) != 0) continue;
            // Sockets, pipes and device nodes are passed over without being counted.
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
            const IsoFileSystem::Entry* e = findEntry(entries, name);
            if (!e) {
                difference(relName, "missing on the medium");
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!e->directory)
                    difference(relName, "is not a directory on the medium");
                else
                    compare(path, e->node, relName, depth + 1);
                continue;
            }
            if (!e->file) {
                difference(relName, "is not a file on the medium");
                continue;
            }
            // Counted before the size check, so the total includes files whose size or content
            // differs, but not missing ones.
            ++files_;
            // compareFile depends on equal sizes: it stops where the medium's file ends and would
            // not notice further bytes on disk.
            if (e->size != st.st_size) {
                difference(relName, "size differs: " + std::to_string(st.st_size) +
                                        " bytes here, " + std::to_string(e->size) +
                                        " on the medium");
                continue;
            }
            compareFile(path, *e, relName);
        }
    }

    int differences() const { return differences_; }
    int files() const { return files_; }

private:
    // The count kept here decides the exit status, so every mismatch has to be reported through
    // this method.
    void difference(const std::string& rel, const std::string& what) {
        ++differences_;
        say("error: %s: %s\n", rel.c_str(), what.c_str());
    }

    // The medium sets the pace: each piece read from it is matched by the same number of bytes
    // from disk. The first mismatch ends the file, so a file yields at most one error line.
    void compareFile(const std::string& path, const IsoFileSystem::Entry& e,
                     const std::string& rel) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            difference(rel, std::string("cannot read: ") + strerror(errno));
            return;
        }
        std::vector<char> disk(256 * 1024), medium(256 * 1024);
        // Starts null, is passed to each readInto call for this file and goes to closeStream once
        // after the loop.
        void* stream = nullptr;
        long long offset = 0;
        std::string error;
        bool same = true;
        for (;;) {
            size_t got = 0;
            if (!fs_.readInto(e.node, medium.data(), medium.size(), got, stream, error)) {
                difference(rel, "cannot read from the medium: " + error);
                same = false;
                break;
            }
            if (got == 0) break;
            size_t have = 0;
            // read() may deliver less than asked for, so it is repeated until the piece is full;
            // otherwise the two buffers would cover different ranges. End of file or an error
            // leaves have < got.
            while (have < got) {
                ssize_t r = read(fd, disk.data() + have, got - have);
                if (r <= 0) break;
                have += static_cast<size_t>(r);
            }
            // The length is tested first, so leftovers of an earlier piece in `disk` are not
            // compared. The search for the first difference stops at `have`: with offset 262144
            // and ten equal bytes, byte 262154 is reported.
            if (have < got || memcmp(disk.data(), medium.data(), got) != 0) {
                size_t at = 0;
                while (at < have && disk[at] == medium[at]) ++at;
                difference(rel, "content differs at byte " +
                                    std::to_string(offset + static_cast<long long>(at)));
                same = false;
                break;
            }
            offset += static_cast<long long>(got);
            // files_ already includes the current file, so the progress line shows its number.
            progress_.add(static_cast<long long>(got), files_);
        }
        (void)same;
        // Every break in the loop leads here, so the stream and the descriptor are released after
        // a failure too.
        fs_.closeStream(stream);
        close(fd);
    }

    const IsoFileSystem& fs_;
    Progress& progress_;
    int differences_ = 0;
    int files_ = 0;
};

// Byte comparison of `bytes` bytes at two offsets; prints ranges of
// differing 2048-byte blocks.
int compareBytes(const std::string& srcPath, long long srcOffset, const std::string& dstPath,
                 long long dstOffset, long long bytes, Progress& progress) {
    // Returns 0 when the ranges are equal and 1 for a difference or a failed read, which lets
    // callers combine results with |=. Reported block numbers count from the start of the range,
    // not from the start of the disc.
    int src = open(srcPath.c_str(), O_RDONLY | O_CLOEXEC);
    int dst = open(dstPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0 || dst < 0) {
        say("error: cannot read %s\n", src < 0 ? srcPath.c_str() : dstPath.c_str());
        if (src >= 0) close(src);
        if (dst >= 0) close(dst);
        return 1;
    }
    const size_t chunk = 1024 * 1024;
    std::vector<char> a(chunk), b(chunk);
    // rangeStart is -1 while no range of differing blocks is open. It lives outside the loop, so a
    // range can run across chunk borders.
    long long done = 0, badBlocks = 0, rangeStart = -1, shown = 0;
    long long totalMB = bytes / kMiB;
    // endBlock is the first block after the range: if 5 and 6 differ and 7 is equal, flush(7)
    // prints 5-6. Only the first ten ranges are printed, while badBlocks goes on counting.
    auto flush = [&](long long endBlock) {
        if (rangeStart < 0) return;
        if (shown++ < 10) say("error: blocks %lld-%lld differ\n", rangeStart, endBlock - 1);
        rangeStart = -1;
    };
    while (done < bytes) {
        size_t want = static_cast<size_t>(std::min<long long>(chunk, bytes - done));
        ssize_t ga = pread(src, a.data(), want, srcOffset + done);
        ssize_t gb = pread(dst, b.data(), want, dstOffset + done);
        if (ga < 0) ga = 0;
        if (gb < 0) gb = 0;
        // Blocks of the medium never written read as zeros.
        if (static_cast<size_t>(gb) < want) memset(b.data() + gb, 0, want - gb);
        // A short source is an error, unlike a short medium: there would be nothing to compare
        // with.
        if (static_cast<size_t>(ga) < want) {
            say("error: cannot read %s at byte %lld\n", srcPath.c_str(), srcOffset + done + ga);
            close(src);
            close(dst);
            return 1;
        }
        // The chunk size is a multiple of 2048, so blocks never straddle two chunks; only the last
        // block of the whole range may be shorter.
        for (size_t off = 0; off < want; off += 2048) {
            size_t len = std::min<size_t>(2048, want - off);
            long long block = (done + static_cast<long long>(off)) / 2048;
            if (memcmp(a.data() + off, b.data() + off, len) != 0) {
                ++badBlocks;
                if (rangeStart < 0) rangeStart = block;
            } else {
                flush(block);
            }
        }
        done += static_cast<long long>(want);
        progress.add(static_cast<long long>(want), totalMB);
    }
    // Closes a range that reaches the end. The count is rounded up, so 5000 bytes make 3 blocks.
    flush((bytes + 2047) / 2048);
    close(src);
    close(dst);
    if (badBlocks > 0) {
        say("error: %lld of %lld blocks differ from the source\n", badBlocks,
            (bytes + 2047) / 2048);
        return 1;
    }
    return 0;
}

// args[0] is the option itself, so the block number and the device are args[1] and args[2].
int readIsoHeader(const Args& args) {
    long lba = 0;
    if (args.size() < 3 || !parseLong(args[1], lba) || lba < 0) {
        complain("usage: Tarvexcheck -readISOHeader LBA DEVICE\n");
        return 2;
    }
    Target t;
    std::string error;
    if (!openTarget(args[2], t, error)) {
        say("error: %s\n", error.c_str());
        return 1;
    }
    auto fs = IsoFileSystem::open(t.path, static_cast<uint32_t>(lba), error);
    if (!fs) {
        say("error: %s\n", error.c_str());
        return 1;
    }
    // ISO 9660 pads these identifiers with spaces to a fixed width, hence the trim.
    say("volume ID = %s\n", trim(fs->volumeId()).c_str());
    say("publisher ID = %s\n", trim(fs->publisherId()).c_str());
    say("preparer ID = %s\n", trim(fs->preparerId()).c_str());
    say("volume size = %u\n", fs->volumeBlocks());
    return 0;
}

}  // namespace

int verifyMain(const Args& argsIn) {
    if (!argsIn.empty() && (argsIn[0] == "-version" || argsIn[0] == "--version")) {
        say("Tarvexcheck-vdrive 1.4 (verifies written media of virtual drives and image files)\n");
        return 0;
    }
    if (!argsIn.empty() && argsIn[0] == "-readISOHeader") return readIsoHeader(argsIn);
    Args args;
    int maxSpeed = 0;
    // maxSpeed= may stand anywhere on the line. If its number does not parse, the word stays in
    // `args` as an ordinary argument.
    for (const std::string& a : argsIn) {
        long v = 0;
        if (startsWith(a, "maxSpeed=") && parseLong(a.substr(9), v))
            maxSpeed = static_cast<int>(v);
        else
            args.push_back(a);
    }
    if (args.size() != 2 || args[0] == "-help") {
        complain(
            "usage: Tarvexcheck [maxSpeed=X] SOURCE DEVICE\n"
            "       Tarvexcheck -readISOHeader LBA DEVICE\n"
            "SOURCE is a directory (compared with the ISO 9660 file system of the last\n"
            "session), an image file or the device of another drive (compared byte for\n"
            "byte).  DEVICE is a virtual drive (/dev/scdN, 0,N,0) or an image file.\n");
        return 2;
    }
    const std::string& source = args[0];
    Target target;
    std::string error;
    if (!openTarget(args[1], target, error)) {
        say("error: %s\n", error.c_str());
        return 1;
    }
    // The store may stay null; a source can then only be a directory or a file, and Throughput is
    // given a null pointer.
    std::unique_ptr<DriveStore> store;
    try {
        store = std::make_unique<DriveStore>();
    } catch (const std::exception&) {
    }
    Throughput rate(store.get());
    // Without a positive maxSpeed the rate is worked out for speed 16.
    double bps = rate.bytesPerSecond(maxSpeed > 0 ? maxSpeed : 16, false);

    struct stat st;
    // Only names under /dev/ are tried as a source drive, so a local path is not mistaken for one.
    int reader = store && startsWith(source, "/dev/") ? store->resolve(source) : -1;
    // `st` is filled only when the source is not a drive; later uses of it depend on reader < 0.
    if (reader < 0 && stat(source.c_str(), &st) != 0) {
        say("error: cannot read %s: %s\n", source.c_str(), strerror(errno));
        return 1;
    }
    if (reader < 0 && S_ISDIR(st.st_mode)) {
        long start = target.lastSessionStart();
        auto fs = IsoFileSystem::open(target.path, static_cast<uint32_t>(start), error);
        if (!fs) {
            say("error: %s\n", error.c_str());
            return 1;
        }
        Progress progress(bps, "files");
        DirectoryCompare cmp(*fs, progress);
        cmp.compare(source, nullptr, "", 0);
        say("%lld MB, %d files compared, %d differences\n", progress.done() / kMiB, cmp.files(),
            cmp.differences());
        return cmp.differences() ? 1 : 0;
    }
    Progress progress(bps, "MB in all");
    Track dst;
    // dstBytes stays -1 for a plain file, which turns off the length checks below. For a drive,
    // the last session's first track sets both values: start 1000 gives offset 2048000.
    long long dstOffset = 0, dstBytes = -1;
    if (target.firstTrackOfLastSession(dst) >= 0) {
        dstOffset = dst.start * 2048LL;
        dstBytes = dst.blocks * 2048LL;
    }
    if (reader >= 0) {
        Target src;
        if (!openTarget(source, src, error)) {
            say("error: %s\n", error.c_str());
            return 1;
        }
        // Equal track count, starts and audio flags mark a whole-disc copy. Lengths are left out
        // here and checked track by track.
        bool sameLayout = src.tracks.size() == target.tracks.size();
        for (size_t i = 0; sameLayout && i < src.tracks.size(); ++i)
            sameLayout = src.tracks[i].start == target.tracks[i].start &&
                         src.tracks[i].audio == target.tracks[i].audio;
        if (sameLayout) {
            // A copy of the whole disc: every data track at its place.
            int rc = 0;
            for (size_t i = 0; i < src.tracks.size(); ++i) {
                const Track& a = src.tracks[i];
                if (a.audio) continue;
                // A longer target track is accepted, since only the source's blocks are compared.
                // A shorter one fails, but the remaining tracks are still examined.
                if (target.tracks[i].blocks < a.blocks) {
                    say("error: track %zu holds %ld blocks, the source %ld\n", i + 1,
                        target.tracks[i].blocks, a.blocks);
                    rc = 1;
                    continue;
                }
                rc |= compareBytes(src.path, a.start * 2048LL, target.path, a.start * 2048LL,
                                   a.blocks * 2048LL, progress);
            }
            if (rc == 0) say("%lld MB compared, no differences\n", progress.done() / kMiB);
            return rc;
        }
        // A copy of the first track (the ISO file system of the source).
        const Track& a = src.tracks.front();
        // The track may be longer than the file system in it, so the smaller size counts: 1000
        // track blocks with a volume of 850 compare 850. Without a readable ISO header the whole
        // track is compared.
        long long bytes = a.blocks * 2048LL;
        auto fs = IsoFileSystem::open(src.path, static_cast<uint32_t>(a.start), error);
        if (fs && fs->volumeBlocks() > 0) bytes = std::min(bytes, fs->volumeBlocks() * 2048LL);
        if (dstBytes >= 0 && dstBytes < bytes) {
            say("error: the copy holds %lld blocks, the source %lld\n", dstBytes / 2048,
                bytes / 2048);
            return 1;
        }
        // The offsets differ on purpose: the source is read from its first track, the target from
        // its last session.
        int rc = compareBytes(src.path, a.start * 2048LL, target.path, dstOffset, bytes, progress);
        if (rc == 0) say("%lld MB compared, no differences\n", progress.done() / kMiB);
        return rc;
    }
    // An image is compared over its full length, starting at the target's last session or, for a
    // plain file, at byte 0.
    long long bytes = st.st_size;
    if (dstBytes >= 0 && dstBytes < bytes) {
        say("error: the medium holds %lld bytes of the image's %lld\n", dstBytes, bytes);
        return 1;
    }
    int rc = compareBytes(source, 0, target.path, dstOffset, bytes, progress);
    if (rc == 0) say("%lld MB compared, no differences\n", progress.done() / kMiB);
    return rc;
}

}  // namespace vdrive
