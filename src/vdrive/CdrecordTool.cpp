// cdrecord stand-in: option parsing, bus scan, inquiry, ATIP, table of
// contents, multisession information and the tray.  Writing and blanking
// are in CdrecordWrite.cpp.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Cdrecord.h"
#include "DriveStore.h"
#include "Tools.h"

namespace vdrive {

namespace {

// Turns a cdrecord command line into one inspection command or into a sequence of blanking,
// writing and tray movement. Each inspection command locks the drive, loads its state, prints from
// it and returns an exit code; those that need the medium first go through prepareMedium, which
// closes the tray and saves. The print functions after the anonymous namespace are shared with the
// write and blank runs and only format the state they are given. State changes last only once
// store.save has been called, and the lock must still be held then.
const char* kVersion = "Cdrecord-vdrive 1.4 (virtual CD/DVD recorder, state in $VDRIVE_DIR)";

void printHelp() {
    say("Usage: cdrecord [options] track1...trackn\n"
        "Options:\n"
        "\t-version\tprint version information and exit\n"
        "\tdev=target\tvirtual drive: bus,target,lun (0,N,0), /dev/scdN or N\n"
        "\tgracetime=#\tset the time to wait before writing starts\n"
        "\tspeed=#\t\tset the write speed\n"
        "\tblank=type\tblank a CD-RW (all, fast, session, track, unclose; help lists them)\n"
        "\tfs=#\t\tset the fifo size (bytes, k, m)\n"
        "\ttsize=#\t\tsize of the track read from standard input (s = sectors)\n"
        "\tpadsize=#\tamount of zeros after a data track (s = sectors)\n"
        "\tdriveropts=opt\tdriver options (burnproof)\n"
        "\t-v\t\tverbose progress\n"
        "\t-V\t\ttrace SCSI commands\n"
        "\t-scanbus\tlist the virtual drives\n"
        "\t-inq\t\tidentify the drive\n"
        "\t-atip\t\tshow the ATIP of the medium\n"
        "\t-toc\t\tshow the table of contents\n"
        "\t-msinfo\t\tshow the multisession information for mkisofs -C\n"
        "\t-eject\t\topen the tray\n"
        "\t-load\t\tclose the tray\n"
        "\t-dummy\t\twrite with the laser off\n"
        "\t-multi\t\tkeep the disc open for a further session\n"
        "\t-waiti\t\twait for input before writing\n"
        "\t-data, -audio, -pad, -dao, -tao, -overburn, -isosize\n");
}

// Sorts each argument into one of three kinds: a dash word without "=", a key=value pair, or a
// track file. Unknown options are reported and skipped, so the result is always true. When an
// option is repeated the last one counts, which is how -data cancels an earlier -audio.
bool parseOptions(const Args& args, CdrecordOptions& o) {
    for (const std::string& a : args) {
        auto eq = a.find('=');
        // A lone "-" fails the size test and ends up as a track name. A dash word containing "="
        // is not handled here either: "-dev=0,1,0" reaches the next branch with the key "-dev" and
        // is reported as unknown.
        if (a.size() > 1 && a[0] == '-' && eq == std::string::npos) {
            // One or two leading dashes are accepted, so "-toc" and "--toc" mean the same. The
            // size test above guarantees that a[1] exists.
            std::string opt = a.substr(a[1] == '-' ? 2 : 1);
            if (opt == "scanbus")
                o.scanbus = true;
            else if (opt == "inq")
                o.inq = true;
            else if (opt == "V")
                o.scsiVerbose = true;
            else if (opt == "atip")
                o.atip = true;
            else if (opt == "toc")
                o.toc = true;
            else if (opt == "msinfo")
                o.msinfo = true;
            else if (opt == "eject")
                o.eject = true;
            else if (opt == "load")
                o.load = true;
            else if (opt == "dummy")
                o.dummy = true;
            else if (opt == "multi")
                o.multi = true;
            else if (opt == "waiti")
                o.waiti = true;
            else if (opt == "audio")
                o.audio = true;
            else if (opt == "data")
                o.audio = false;
            else if (opt == "pad")
                o.pad = true;
            else if (opt == "dao" || opt == "sao")
                o.dao = true;
            else if (opt == "overburn")
                o.overburn = true;
            else if (opt == "isosize")
                o.isosize = true;
            else if (opt == "version")
                o.version = true;
            else if (opt == "help" || opt == "h")
                o.help = true;
            else if (opt == "v" || opt == "vv" || opt == "tao" || opt == "nopad" ||
                     opt == "force" || opt == "immed" || opt == "nofix" || opt == "silent" ||
                     opt == "s")
                ;  // accepted, no effect on a virtual drive
            else
                complain("cdrecord: ignoring unknown option '%s'.\n", a.c_str());
            continue;
        }
        // A leading "/" or "." marks a path even when it contains "=": "./a=b.iso" is a track,
        // while "a=b.iso" is reported as an unknown option.
        if (eq != std::string::npos && a[0] != '/' && a[0] != '.') {
            // Numbers that do not parse fall back to the defaults, 0 for speed and 9 for
            // gracetime. A negative padsize becomes 0, and fs is raised to at least 64 KiB.
            std::string key = a.substr(0, eq), value = a.substr(eq + 1);
            long v = 0;
            if (key == "dev")
                o.dev = value;
            else if (key == "speed")
                o.speed = parseLong(value, v) ? static_cast<int>(v) : 0;
            else if (key == "gracetime")
                o.gracetime = parseLong(value, v) ? static_cast<int>(v) : 9;
            else if (key == "blank")
                o.blank = value;
            else if (key == "tsize")
                o.tsize = parseSize(value);
            else if (key == "padsize")
                o.padsize = std::max(0LL, parseSize(value));
            else if (key == "fs")
                o.fifo = std::max(64LL * 1024, parseSize(value));
            else if (key == "driveropts")
                o.burnproof = value.find("burnproof") != std::string::npos;
            else
                complain("cdrecord: ignoring unknown option '%s'.\n", a.c_str());
            continue;
        }
        o.tracks.push_back(a);
    }
    return true;
}

// Lists the drives as buses of eight targets, with drive n at bus n / 8 and target n % 8.
// Positions beyond the last drive are shown as "*".
int scanbus(const DriveStore& store) {
    int count = store.count();
    // Rounds up to whole buses, so 9 drives need 2. Without drives one empty bus is still listed.
    int buses = count == 0 ? 1 : (count + 7) / 8;
    for (int bus = 0; bus < buses; ++bus) {
        say("scsibus%d:\n", bus);
        for (int target = 0; target < 8; ++target) {
            int n = bus * 8 + target;
            if (n >= count) {
                say("\t%d,%d,0\t%3d) *\n", bus, target, n);
                continue;
            }
            // Locks one drive at a time, for just as long as its line takes.
            DriveLock lock(store, n, false);
            DriveState s = store.load(n);
            say("\t%d,%d,0\t%3d) '%-8.8s' '%-16.16s' '%-4.4s' Removable CD-ROM\n", bus, target, n,
                s.vendor.c_str(), s.product.c_str(), s.revision.c_str());
        }
    }
    return 0;
}

// Prints the drive's identity and leaves tray and medium alone. With verbose it also traces the
// inquiry and a test of readiness, and that test can use up one count of the becoming-ready fault.
int inquiry(const DriveStore& store, int n, bool verbose) {
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    if (verbose) {
        printCdb(0x12);
        printCmdOk();
    }
    say("Virtual drive %d: dev=%s %s\n", n, s.address().c_str(), s.deviceFile().c_str());
    printIdentity(s);
    if (verbose) {
        bool becoming = false;
        // The fault is a countdown kept in the saved state, so it spans separate runs: with a
        // value of 2, two verbose inquiries report the drive as becoming ready and the third finds
        // it ready. Without a medium the count stays untouched.
        if (s.faultBecomingReady > 0 && s.mediumPresent()) {
            --s.faultBecomingReady;
            becoming = true;
            store.save(s);
        }
        printTestUnitReady(s, becoming);
    }
    return 0;
}

// Closes the tray as a side effect, because prepareMedium does so and saves it. The 0 passed on
// means nothing is about to be written, so the remaining blocks equal the free ones.
int atip(const DriveStore& store, int n) {
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    if (!prepareMedium(store, s)) return 1;
    printIdentity(s);
    printMediumInfo(s, 0);
    return 0;
}

// Converts a block address to disc time, which runs 150 frames (two seconds) ahead: block 0 is
// 00:02:00 and block 16 is 00:02:16.
void msf(long lba, int& m, int& sec, int& frame) {
    long f = lba + 150;
    m = static_cast<int>(f / (75 * 60));
    sec = static_cast<int>(f / 75 % 60);
    frame = static_cast<int>(f % 75);
}

// Prints one line per track and then the lead-out, which begins where the data ends. The number in
// brackets is the address in units of 512 bytes, so block 1000 appears as 4000.
int toc(const DriveStore& store, int n) {
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    if (!prepareMedium(store, s)) return 1;
    if (s.blank()) {
        complain("cdrecord: Cannot read TOC header\n");
        complain("cdrecord: the medium is blank.\n");
        return 1;
    }
    say("first: 1 last %zu\n", s.tracks.size());
    int m, sec, f;
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const Track& t = s.tracks[i];
        msf(t.start, m, sec, f);
        say("track:%3zu lba: %9ld (%9ld) %02d:%02d:%02d mode: %s session: %d\n", i + 1, t.start,
            t.start * 4, m, sec, f, t.audio ? "audio" : "data", t.session);
    }
    long lout = s.dataEnd();
    msf(lout, m, sec, f);
    say("track:lout lba: %9ld (%9ld) %02d:%02d:%02d\n", lout, lout * 4, m, sec, f);
    return 0;
}

// Prints the start of the last session and the next writable block as "start,next", the form
// mkisofs takes with -C.
int msinfo(const DriveStore& store, int n) {
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    if (!prepareMedium(store, s)) return 1;
    if (s.blank()) {
        complain("cdrecord: Cannot read session offset\n");
        return 1;
    }
    // A closed disc accepts no further session, so there is no next address to print.
    if (s.closed) {
        complain("cdrecord: Cannot read first writable address\n");
        return 1;
    }
    say("%ld,%ld\n", s.lastSessionStart(), s.nextWritable());
    return 0;
}

// Opens or closes the tray, but refuses both while the drive is busy, since opening may exchange
// the medium under a running write.
int tray(const DriveStore& store, int n, bool open) {
    DriveLock lock(store, n);
    DriveState s = store.load(n);
    if (s.busy()) {
        complain("cdrecord: drive %s is busy; the tray stays locked.\n", s.address().c_str());
        return 1;
    }
    if (open)
        openTray(store, s);
    else
        s.trayOpen = false;
    // Neither branch saves by itself; openTray changes only the loaded state.
    store.save(s);
    return 0;
}

}  // namespace

// --- shared output ---------------------------------------------------------

void printIdentity(const DriveState& s) {
    // The fields are padded and cut to 8, 16 and 4 characters, the widths of an inquiry reply.
    say("Vendor_info    : '%-8.8s'\n", s.vendor.c_str());
    say("Identifikation : '%-16.16s'\n", s.product.c_str());
    say("Revision       : '%-4.4s'\n", s.revision.c_str());
}

// Derives the command length from the opcode: 0x12 gives 6 bytes, 0x2A gives 10 and 0xA1 gives 12.
// Only the opcode is real; the remaining bytes are printed as 00.
void printCdb(int opcode) {
    int length = opcode >= 0xA0 ? 12 : opcode >= 0x20 ? 10 : 6;
    std::string line = "CDB: ";
    char buf[16];
    for (int i = 0; i < length; ++i) {
        snprintf(buf, sizeof buf, " %02X", i == 0 ? opcode : 0);
        line += buf;
    }
    say("%s\n", line.c_str());
}

void printCmdOk() {
    say("cmd finished in 0.000 s\n");
}

void printSense(int key, int code, int qual, const std::string& text) {
    static const char* keys[] = {"No Sense",       "Recovered Error", "Not Ready",
                                 "Medium Error",   "Hardware Error",  "Illegal Request",
                                 "Unit Attention", "Data Protect",    "Blank Check"};
    // The table covers keys 0 to 8. The range test keeps other values, negative ones included,
    // from indexing outside it.
    const char* keyText = key >= 0 && key < 9 ? keys[key] : "Vendor Specific";
    say("status: 0x2 (CHECK CONDITION)\n");
    say("Sense Key: 0x%X %s\n", key, keyText);
    say("Sense Code: 0x%02X Qual 0x%02X (%s)\n", code, qual, text.c_str());
}

bool printTestUnitReady(const DriveState& s, bool becomingReady) {
    printCdb(0x00);
    // Tested before the medium, so a drive that is becoming ready reports just that, whatever is
    // in it.
    if (becomingReady) {
        printSense(0x2, 0x04, 0x01, "logical unit is in process of becoming ready");
        return false;
    }
    if (!s.mediumPresent()) {
        if (s.trayOpen)
            printSense(0x2, 0x3A, 0x02, "medium not present - tray open");
        else
            printSense(0x2, 0x3A, 0x01, "medium not present - tray closed");
        return false;
    }
    printCmdOk();
    return true;
}

// An unknown medium type (null), a DVD and a type with a negative manufacturer index all take the
// branch without ATIP. That branch still prints a "Manuf. index" line, so a reader of the output
// finds one in either case.
void printMediumInfo(const DriveState& s, long writeBlocks) {
    const MediumType* type = s.mediumType();
    say("Current Secsize: 2048\n");
    // As cdrecord lays them out: the ATIP details indented, the disk type
    // and manufacturer lines from the first column, where the server's
    // parser reads "Manuf. index: %d".
    if (type && !type->dvd && type->manufacturerIndex >= 0) {
        say("ATIP info from disk:\n");
        say("  %s\n", s.erasable ? "Is erasable" : "Is not erasable");
        say("Disk type:    %s\n", s.erasable ? "rewritable (phase change)" : "write once (dye)");
        say("Manuf. index: %d\n", s.manufacturerIndex);
        say("Manufacturer: Virtual Media Works\n");
    } else {
        say("No ATIP on this %s medium.\n", s.medium.c_str());
        say("  %s\n", s.erasable ? "Is erasable" : "Is not erasable");
        say("Manuf. index: -1\n");
    }
    // The remaining count is signed and goes negative when the data does not fit: 1000 free blocks
    // and 1200 to write give -200.
    long free = s.freeBlocks();
    say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", s.effectiveCapacity(),
        free, free - writeBlocks);
}

bool prepareMedium(const DriveStore& store, DriveState& s) {
    // A recorder pulls its tray in before it looks at the medium.
    s.trayOpen = false;
    // Saved before the medium is checked, so the tray stays closed even when the call fails. For
    // the same reason the message for a missing medium says "tray closed".
    store.save(s);
    if (s.mediumPresent()) return true;
    printTestUnitReady(s, false);
    complain("cdrecord: No disk / medium in virtual drive %s.\n", s.address().c_str());
    return false;
}

// Changes only s; the caller has to save it. Without autoload the tray simply stays open. With
// autoload it ends up closed again, holding either the same disc or a new one.
void openTray(const DriveStore& store, DriveState& s) {
    s.trayOpen = true;
    if (!s.autoload) return;
    const MediumType* current = s.mediumType();
    if ((current && !current->recordable) || s.writeSpeeds.empty()) {
        // A pressed disc (the master of a copy) and the disc of a reader go
        // back in.
        s.trayOpen = false;
        return;
    }
    // A blank of the chosen type, else of the type taken out, else of the
    // first type the drive writes.
    const MediumType* type = findMediumType(s.autoloadType);
    // The writeSpeeds.empty() test above is what makes front() valid here. The type is settled
    // before archiving, while s still describes the medium being taken out.
    if (!type) type = current ? current : findMediumType(s.writeSpeeds.front().first);
    // Archiving has to come before insertMedium, which puts the new medium into the same state.
    store.archiveMedium(s);
    if (type) s.insertMedium(*type);
    s.trayOpen = false;
}

// Handles requests in a fixed order. Version and help need no drive, and -scanbus needs no dev=.
// Of several inspection options only the first in the order inq, atip, toc, msinfo is run, and
// nothing is written afterwards. Otherwise blanking, writing and the tray follow one another, so
// one call can blank a disc, write it and eject it.
int cdrecordMain(const Args& args) {
    CdrecordOptions o;
    parseOptions(args, o);
    if (o.version) {
        say("%s\n", kVersion);
        return 0;
    }
    if (o.help) {
        printHelp();
        return 0;
    }
    if (o.blank == "help") {
        complain(
            "Blanking options:\n"
            "\tall\t\tblank the entire disk\n"
            "\tfast\t\tminimally blank the disk (PMA, TOC, pregap)\n"
            "\tsession\t\tblank the last session\n"
            "\ttrack\t\tblank the last track\n"
            "\tunclose\t\tunclose the last session\n");
        return 1;
    }
    DriveStore store;
    if (o.scanbus) return scanbus(store);
    if (o.dev.empty()) {
        complain("cdrecord: No target given; use dev=bus,target,lun (see -scanbus).\n");
        return 1;
    }
    int n = store.resolve(o.dev);
    if (n < 0) {
        complain("cdrecord: No such virtual drive '%s'. Cannot open SCSI driver.\n", o.dev.c_str());
        return 1;
    }
    if (o.inq) return inquiry(store, n, o.scsiVerbose);
    if (o.atip) return atip(store, n);
    if (o.toc) return toc(store, n);
    if (o.msinfo) return msinfo(store, n);
    int rc = 0;
    if (!o.blank.empty()) {
        rc = cdrecordBlank(store, n, o);
        // A failed blanking ends the run, so no track is written to a medium that was not cleared,
        // and the tray is not moved.
        if (rc != 0) return rc;
    }
    if (!o.tracks.empty()) {
        rc = cdrecordWrite(store, n, o);
        if (rc != 0) return rc;
    }
    // Reached only when the steps before succeeded or were not requested. When both tray options
    // are given, -eject wins.
    if (o.eject) return tray(store, n, true);
    if (o.load) return tray(store, n, false);
    // Blanking alone or a tray option alone is a complete request; only a call that asked for
    // nothing at all gets this error.
    if (o.blank.empty() && o.tracks.empty()) {
        complain("cdrecord: No tracks specified. Need at least one.\n");
        return 1;
    }
    return rc;
}

}  // namespace vdrive
