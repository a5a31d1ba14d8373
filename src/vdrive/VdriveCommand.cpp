// The management command: creates drives, changes media, shows state,
// exports what a medium holds and injects faults.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "Cdrecord.h"
#include "DriveStore.h"
#include "Throughput.h"
#include "Tools.h"

namespace vdrive {

namespace {

const char* kHelp =
    "vdrive - virtual CD/DVD drives for Tarvexd\n"
    "\n"
    "State lives in the directory named by VDRIVE_DIR.  Drive N answers to\n"
    "dev=B,T,0 (B = N/8, T = N%8) and to the device file /dev/scdN (or /dev/srN).\n"
    "\n"
    "  vdrive help                      this text\n"
    "  vdrive init KIND...              replace all drives by new ones, numbered from 0\n"
    "  vdrive add KIND                  add one drive; prints its number\n"
    "      KIND: CD-ROM DVD-ROM CD-R CD-RW DVD-RW DVD+RW DVD (writes all DVD types)\n"
    "  vdrive status [N]                show drives, trays, media, sessions, faults\n"
    "  vdrive insert N TYPE [blocks=B] [image=FILE] [closed]\n"
    "                                   put a medium in and close the tray; TYPE:\n"
    "                                   CD-R CD-RW CD-ROM DVD-R DVD-RW DVD+R DVD+RW DVD-ROM;\n"
    "                                   image=FILE gives it FILE as its first session\n"
    "  vdrive eject N                   take the medium out (the tray stays open)\n"
    "  vdrive tray N open|close         move the tray, the medium stays in it\n"
    "  vdrive image N FILE [removed]    write the medium's data blocks (from block 0 to\n"
    "                                   the end of its last data track) to FILE; with\n"
    "                                   'removed' those of the medium taken out last\n"
    "  vdrive autoload N|all on [TYPE]  after every eject take the medium out and load\n"
    "                                   a blank one (TYPE, or the type taken out); a\n"
    "                                   pressed disc and a reader's disc go back in\n"
    "  vdrive autoload N|all off\n"
    "  vdrive speed [KIB/S|real]        show or set the data rate of all drives:\n"
    "                                   KiB per second, 0 = unlimited and no pauses,\n"
    "                                   real = x times 150 KiB/s (CD) / 1385 KiB/s (DVD);\n"
    "                                   the environment variable VDRIVE_SPEED overrides it\n"
    "  vdrive ident N VENDOR PRODUCT REVISION   change what the drive reports\n"
    "  vdrive fault N clear             remove every fault of drive N\n"
    "  vdrive fault N no-medium         the drive reports no medium, whatever is in it\n"
    "  vdrive fault N becoming-ready [COUNT]\n"
    "                                   the next COUNT (3) probes report becoming ready\n"
    "  vdrive fault N sense KEY ASC ASCQ TEXT...\n"
    "                                   writes and blanking fail with this sense data\n"
    "                                   (hexadecimal numbers, TEXT as the drive says it)\n"
    "  vdrive fault N write-fail MB     writes fail after MB megabytes\n"
    "  vdrive fault N small BLOCKS      media report at most BLOCKS blocks of capacity\n"
    "\n"
    "The same program answers as cdrecord-dummy, cdrdao-dummy, growisofs-dummy,\n"
    "dvd+rw-format-dummy, dvd+rw-mediainfo-dummy, Tarvexcheck(-dummy), Tarvexgate,\n"
    "setScheduler and mkisofs-vdrive (the real mkisofs, with -M DEVICE of a virtual\n"
    "drive read from the medium's image); 'vdrive TOOL ARGS...' runs one of them.\n";

// Turns args[i] into a drive number and throws when it is missing, not a number or out of range;
// with two drives, 0 and 1 pass. The index is checked again while the message is built, because
// args[i] may not exist.
int driveArg(const DriveStore& store, const Args& args, size_t i) {
    long n = -1;
    if (i >= args.size() || !parseLong(args[i], n) || n < 0 || n >= store.count())
        throw std::runtime_error("no virtual drive '" + (i < args.size() ? args[i] : "") + "'");
    return static_cast<int>(n);
}

// `count` includes the command name in args[0], so "insert N TYPE" needs 3. Callers run this
// before they index args.
void need(const Args& args, size_t count, const char* usage) {
    if (args.size() < count) throw std::runtime_error(std::string("usage: vdrive ") + usage);
}

// The whole string must be consumed: "3A" gives 58, while "3G" is refused because parsing stops at
// the G. Empty text needs its own test, since strtol leaves `end` on the terminator there too.
long hexArg(const std::string& s) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 16);
    if (s.empty() || *end) throw std::runtime_error("not a hexadecimal number: " + s);
    return v;
}

// Prints one drive from a single loaded DriveState and saves nothing. The optional lists are built
// as strings whose items bring their own leading space, so an empty string can select the fallback
// text.
void showDrive(const DriveStore& store, int n) {
    DriveLock lock(store, n, false);
    DriveState s = store.load(n);
    std::string writes;
    for (const auto& [type, speed] : s.writeSpeeds)
        writes += " " + type + ":" + std::to_string(speed) + "x";
    say("drive %d: dev=%s %s '%s' '%s' '%s' (%s)\n", n, s.address().c_str(), s.deviceFile().c_str(),
        s.vendor.c_str(), s.product.c_str(), s.revision.c_str(), s.kind.c_str());
    say("  writes:%s\n", writes.empty() ? " nothing (reader)" : writes.c_str());
    // The temporary string behind c_str() lives until the whole say() call is done, so the pointer
    // is still valid when it is printed. The autoload line below relies on the same rule.
    say("  tray %s, %s\n", s.trayOpen ? "open" : "closed",
        s.hasMedium() ? ("medium " + s.medium).c_str() : "no medium");
    if (s.hasMedium()) {
        say("  capacity %ld blocks, %s, ATIP manufacturer index %d, %s\n", s.effectiveCapacity(),
            s.erasable ? "erasable" : "not erasable", s.manufacturerIndex,
            s.blank()  ? "blank"
            : s.closed ? "closed"
                       : "appendable");
        // Tracks carry no number of their own here; the position in the vector, counted from 1, is
        // what gets printed.
        for (size_t i = 0; i < s.tracks.size(); ++i) {
            const Track& t = s.tracks[i];
            say("  session %d track %zu: %s, lba %ld, %ld blocks\n", t.session, i + 1,
                t.audio ? "audio" : "data", t.start, t.blocks);
        }
        if (!s.closed)
            say("  next writable block %ld, %ld blocks free\n", s.nextWritable(), s.freeBlocks());
    }
    std::string faults;
    if (s.faultNoMedium) faults += " no-medium";
    if (s.faultBecomingReady > 0)
        faults += " becoming-ready(" + std::to_string(s.faultBecomingReady) + ")";
    // For the sense key, write-fail and small faults, -1 means not set, because 0 is a valid value
    // for them. The becoming-ready fault is a count, so there 0 means off.
    if (s.faultSenseKey >= 0) {
        char buf[64];
        // Only the numbers go through the fixed buffer; the text can have any length and is
        // appended as a string. Key 5 with codes 21 and 0 (hexadecimal) starts as " sense(5/21/00
        // ".
        snprintf(buf, sizeof buf, " sense(%X/%02X/%02X ", s.faultSenseKey, s.faultSenseCode,
                 s.faultSenseQual);
        faults += buf + s.faultSenseText + ")";
    }
    if (s.faultWriteFailMB >= 0)
        faults += " write-fail(" + std::to_string(s.faultWriteFailMB) + " MB)";
    if (s.faultSmallBlocks >= 0)
        faults += " small(" + std::to_string(s.faultSmallBlocks) + " blocks)";
    say("  faults:%s\n", faults.empty() ? " none" : faults.c_str());
    say("  autoload %s\n",
        s.autoload
            ? ("on " + (s.autoloadType.empty() ? std::string("(same type)") : s.autoloadType))
                  .c_str()
            : "off");
    // A missing activity file is no error: getline then fails and the busy line is left out.
    std::ifstream activity(store.driveDir(n) + "/activity");
    std::string line;
    if (s.busy() && std::getline(activity, line))
        say("  busy (pid %ld): %s\n", s.busyPid, line.c_str());
}

// Writes exactly `bytes` bytes to a new or truncated `to`, starting at `fromOffset` in `from`. A
// source that is missing or too short is filled up with zeros, so the target still gets its full
// length. Throws when the target cannot be written.
void copyFile(const std::string& from, long long fromOffset, const std::string& to,
              long long bytes) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        if (in >= 0) close(in);
        throw std::runtime_error("cannot write " + to + ": " + strerror(errno));
    }
    std::vector<char> buf(1024 * 1024);
    long long done = 0;
    bool ok = true;
    while (done < bytes && ok) {
        // 2.5 MiB, for instance, goes out as two full buffers and one half.
        size_t want = static_cast<size_t>(std::min<long long>(bytes - done, buf.size()));
        ssize_t got = in >= 0 ? pread(in, buf.data(), want, fromOffset + done) : 0;
        if (got < 0) got = 0;
        // Blocks never written read as zeros.
        if (static_cast<size_t>(got) < want) memset(buf.data() + got, 0, want - got);
        // A short write counts as failure and ends the loop through `ok`.
        ok = write(out, buf.data(), want) == static_cast<ssize_t>(want);
        done += static_cast<long long>(want);
    }
    if (in >= 0) close(in);
    // close() comes first in the condition so that the descriptor is closed even after a failed
    // write. Its result matters because some file systems report a write error only then.
    if (close(out) != 0 || !ok)
        throw std::runtime_error("cannot write " + to + ": " + strerror(errno));
}

// A medium is not changed, nor the tray opened, under a tool that is
// writing to the drive.
void refuseIfBusy(const DriveState& s, int n) {
    if (s.busy()) throw std::runtime_error("drive " + std::to_string(n) + " is busy");
}

// Puts a new medium into drive N, optionally filled from an image file. The options are parsed
// before the drive is locked, so a misspelt one leaves the drive as it was. The new state is
// stored by the save() at the end.
int insert(const DriveStore& store, const Args& args) {
    need(args, 3, "insert N TYPE [blocks=B] [image=FILE] [closed]");
    int n = driveArg(store, args, 1);
    const MediumType* type = findMediumType(args[2]);
    if (!type) throw std::runtime_error("unknown medium type '" + args[2] + "'");
    // -1 means no blocks= option was given; the capacity that insertMedium() leaves in the state
    // then stands.
    long blocks = -1;
    std::string image;
    bool closed = false;
    for (size_t i = 3; i < args.size(); ++i) {
        if (startsWith(args[i], "blocks=")) {
            if (!parseLong(args[i].substr(7), blocks) || blocks <= 0)
                throw std::runtime_error("bad block count " + args[i]);
        } else if (startsWith(args[i], "image=")) {
            image = args[i].substr(6);
        } else if (args[i] == "closed") {
            closed = true;
        } else {
            throw std::runtime_error("unknown insert option " + args[i]);
        }
    }
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    // The check belongs after the lock and the load, so that it judges the current state.
    refuseIfBusy(s, n);
    // The outgoing medium is archived first because copyFile() below truncates the drive's image
    // file.
    store.archiveMedium(s);
    s.insertMedium(*type);
    // This has to follow insertMedium(), so that the requested size has the last word, and precede
    // the image check, which compares against it.
    if (blocks > 0) s.capacity = blocks;
    if (!image.empty()) {
        struct stat st;
        if (stat(image.c_str(), &st) != 0) throw std::runtime_error("cannot read " + image);
        // Rounds up to whole 2048-byte blocks: 2048 bytes give 1 block, 2049 give 2.
        long imageBlocks = static_cast<long>((st.st_size + 2047) / 2048);
        if (imageBlocks > s.capacity)
            throw std::runtime_error(image + " does not fit on a " + type->name);
        // The length passed is the rounded one, so copyFile() pads a partial last block with
        // zeros.
        copyFile(image, 0, store.imagePath(n), imageBlocks * 2048LL);
        s.tracks.push_back(Track{1, 0, imageBlocks, false});
    }
    // A type that is not recordable is closed even without the option, since no session can be
    // added to it.
    if (closed || !type->recordable) s.closed = true;
    store.save(s);
    return 0;
}

// Finds the track list and the image file of the chosen medium, then copies from block 0 to the
// end of the last data track. The two branches differ in where the tracks come from: the drive's
// state, or the files kept for the medium taken out last.
int exportImage(const DriveStore& store, const Args& args) {
    need(args, 3, "image N FILE [removed]");
    int n = driveArg(store, args, 1);
    bool removed = args.size() > 3 && args[3] == "removed";
    DriveLock lock(store, n, false);
    std::vector<Track> tracks;
    std::string source;
    if (removed) {
        std::ifstream in(store.driveDir(n) + "/removed.state");
        if (!in) throw std::runtime_error("no medium was taken out of drive " + std::to_string(n));
        std::string line;
        while (std::getline(in, line)) {
            Track t;
            char mode[16];
            // A line such as "track=1 0 300 data" gives session 1, start 0 and 300 blocks. Lines
            // that do not yield all four fields are skipped, so other settings in the file do no
            // harm. The width 15 leaves room for the terminator in `mode`.
            if (sscanf(line.c_str(), "track=%d %ld %ld %15s", &t.session, &t.start, &t.blocks,
                       mode) == 4) {
                t.audio = strcmp(mode, "audio") == 0;
                tracks.push_back(t);
            }
        }
        source = store.driveDir(n) + "/removed.img";
    } else {
        DriveState s = store.load(n);
        if (!s.hasMedium()) throw std::runtime_error("no medium in drive " + std::to_string(n));
        tracks = s.tracks;
        source = store.imagePath(n);
    }
    // The furthest end counts, not the sum. Data tracks of 1000 blocks at 0 and 500 blocks at
    // 12000 give 12500, so the gap between them is copied too. Audio after the last data track is
    // left out.
    long end = 0;
    for (const Track& t : tracks)
        if (!t.audio) end = std::max(end, t.start + t.blocks);
    // Zero covers a blank medium as well as one with audio tracks alone.
    if (end == 0) throw std::runtime_error("the medium holds no data track");
    copyFile(source, 0, args[2], end * 2048LL);
    return 0;
}

// Changes one fault in the stored state and leaves the others, so faults add up until "clear". Bad
// arguments throw before save(), which keeps the stored state unchanged. A busy drive is not
// refused here.
int fault(const DriveStore& store, const Args& args) {
    need(args, 3, "fault N clear|no-medium|becoming-ready|sense|write-fail|small ...");
    int n = driveArg(store, args, 1);
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    const std::string& what = args[2];
    long v = 0;
    if (what == "clear" || what == "none") {
        // These values have to agree with the tests in showDrive(), which treats -1, or 0 for the
        // becoming-ready count, as no fault.
        s.faultNoMedium = false;
        s.faultBecomingReady = 0;
        s.faultSenseKey = -1;
        s.faultSenseText.clear();
        s.faultWriteFailMB = -1;
        s.faultSmallBlocks = -1;
    } else if (what == "no-medium") {
        s.faultNoMedium = true;
    } else if (what == "becoming-ready") {
        // Without a count 3 probes are affected; an explicit 0 switches the fault off again.
        s.faultBecomingReady = 3;
        if (args.size() > 3) {
            if (!parseLong(args[3], v) || v < 0) throw std::runtime_error("bad count " + args[3]);
            s.faultBecomingReady = static_cast<int>(v);
        }
    } else if (what == "sense") {
        need(args, 7, "fault N sense KEY ASC ASCQ TEXT...");
        s.faultSenseKey = static_cast<int>(hexArg(args[3]));
        s.faultSenseCode = static_cast<int>(hexArg(args[4]));
        s.faultSenseQual = static_cast<int>(hexArg(args[5]));
        std::string text;
        // The shell has split the text into words; they are joined again with single spaces, so
        // "write error" given as two arguments comes out as one text.
        for (size_t i = 6; i < args.size(); ++i) text += (i > 6 ? " " : "") + args[i];
        // Line breaks become spaces so that the text stays on one line, for instance in the status
        // output.
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        s.faultSenseText = text;
    } else if (what == "write-fail") {
        need(args, 4, "fault N write-fail MB");
        if (!parseLong(args[3], v) || v < 0) throw std::runtime_error("bad size " + args[3]);
        s.faultWriteFailMB = v;
    } else if (what == "small") {
        need(args, 4, "fault N small BLOCKS");
        if (!parseLong(args[3], v) || v < 0) throw std::runtime_error("bad block count " + args[3]);
        s.faultSmallBlocks = v;
    } else {
        throw std::runtime_error("unknown fault '" + what + "'");
    }
    store.save(s);
    return 0;
}

// Switches autoload for one drive or for the whole set. The on/off word, the type and the drive
// number are checked before the first drive is changed.
int autoload(const DriveStore& store, const Args& args) {
    need(args, 3, "autoload N|all on [TYPE] | off");
    bool on = args[2] == "on";
    if (!on && args[2] != "off")
        throw std::runtime_error("usage: vdrive autoload N|all on [TYPE] | off");
    // An empty type means the type taken out is loaded again. With "off" it is also empty, so a
    // type set earlier is forgotten.
    std::string type = on && args.size() > 3 ? args[3] : "";
    if (!type.empty()) {
        const MediumType* t = findMediumType(type);
        if (!t || !t->recordable)
            throw std::runtime_error("unknown recordable medium type '" + type + "'");
        // Stores the name from the medium table instead of the text the user typed.
        type = t->name;
    }
    std::vector<int> drives;
    if (args[1] == "all")
        for (int i = 0; i < store.count(); ++i) drives.push_back(i);
    else
        drives.push_back(driveArg(store, args, 1));
    for (int n : drives) {
        // Each drive is locked, loaded and saved in its own round. If one of them throws, the
        // drives before it keep their new setting.
        DriveLock lock(store, n);
        DriveState s = store.load(n);
        s.autoload = on;
        s.autoloadType = type;
        store.save(s);
    }
    return 0;
}

}  // namespace

// Runs one management command, named by args[0]. Handled commands return 0 and an unknown one
// returns 1; usage errors and refused operations leave as exceptions for the caller to report.
// Help is answered before the DriveStore is built, so it works even where that constructor throws.
int vdriveMain(const Args& args) {
    if (args.empty() || args[0] == "help" || args[0] == "-help" || args[0] == "--help") {
        // The help text contains a percent sign (N%8), so it must be an argument and not the
        // format.
        say("%s", kHelp);
        return 0;
    }
    const std::string& cmd = args[0];
    DriveStore store;
    if (cmd == "init") {
        need(args, 2, "init KIND...");
        store.init(Args(args.begin() + 1, args.end()));
        return 0;
    }
    if (cmd == "add") {
        need(args, 2, "add KIND");
        say("%d\n", store.add(args[1]));
        return 0;
    }
    if (cmd == "status") {
        if (args.size() > 1) {
            // showDrive() takes the lock itself, drive by drive, so a full listing is not a
            // snapshot of one moment.
            showDrive(store, driveArg(store, args, 1));
        } else {
            say("VDRIVE_DIR=%s, speed %s\n", store.dir().c_str(),
                Throughput(&store).describe().c_str());
            for (int n = 0; n < store.count(); ++n) showDrive(store, n);
        }
        return 0;
    }
    if (cmd == "insert") return insert(store, args);
    if (cmd == "eject") {
        need(args, 2, "eject N");
        int n = driveArg(store, args, 1);
        DriveLock lock(store, n);
        DriveState s = store.load(n);
        // Comes before archiveMedium(), so a medium in use is left alone.
        refuseIfBusy(s, n);
        store.archiveMedium(s);
        s.trayOpen = true;
        store.save(s);
        return 0;
    }
    if (cmd == "tray") {
        need(args, 3, "tray N open|close");
        int n = driveArg(store, args, 1);
        DriveLock lock(store, n);
        DriveState s = store.load(n);
        if (args[2] == "open") {
            // Opening is refused while a tool is at work; closing takes nothing away from it and
            // is allowed.
            refuseIfBusy(s, n);
            s.trayOpen = true;
        } else if (args[2] == "close") {
            s.trayOpen = false;
        } else {
            throw std::runtime_error("usage: vdrive tray N open|close");
        }
        store.save(s);
        return 0;
    }
    if (cmd == "image") return exportImage(store, args);
    if (cmd == "autoload") return autoload(store, args);
    if (cmd == "fault") return fault(store, args);
    if (cmd == "speed") {
        if (args.size() > 1) {
            // The check is needed here because the Throughput constructor passes over an invalid
            // value silently and keeps its default.
            if (!Throughput::validSetting(args[1]))
                throw std::runtime_error("speed must be KiB per second or 'real'");
            store.setConfigValue("speed", args[1]);
        }
        // Prints the rate in effect, not the one just stored: with VDRIVE_SPEED set to a non-empty
        // value, that one shows up here even after a change.
        say("speed %s\n", Throughput(&store).describe().c_str());
        return 0;
    }
    if (cmd == "ident") {
        need(args, 5, "ident N VENDOR PRODUCT REVISION");
        int n = driveArg(store, args, 1);
        DriveLock lock(store, n);
        DriveState s = store.load(n);
        // The lengths 8, 16 and 4 are the widths of these fields in SCSI INQUIRY data; longer text
        // is cut.
        s.vendor = args[2].substr(0, 8);
        s.product = args[3].substr(0, 16);
        s.revision = args[4].substr(0, 4);
        // Quotes are replaced because showDrive() prints these fields between single quotes, and
        // control characters because they would break its line. Without the cast, bytes above 127
        // would be negative where char is signed and would be replaced too.
        for (std::string* f : {&s.vendor, &s.product, &s.revision})
            for (char& c : *f)
                if (c == '\'' || static_cast<unsigned char>(c) < ' ') c = ' ';
        store.save(s);
        return 0;
    }
    complain("vdrive: unknown command '%s'; see vdrive help\n", cmd.c_str());
    return 1;
}

}  // namespace vdrive
