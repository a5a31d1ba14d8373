/*
 * Keeps virtual drives as numbered directories, each with a state file of key=value lines, a
 * medium image and a PCM file for each audio track, so that separate processes share them. load()
 * parses the state into a DriveState, the caller changes that copy, and save() replaces the file
 * in one rename. Neither takes a lock: a caller that loads, changes and saves must hold a
 * DriveLock around all three steps. A long run stores its pid in the state instead of holding the
 * lock, and release() clears it again.
 */
#include "DriveStore.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vdrive {

namespace {

// Names must be in upper case, because the lookup converts only the name it is given.
// findMediumType returns pointers into this table, so it must not change at run time.
const std::vector<MediumType> kMediumTypes = {
    // name      dvd    erase  rec    overw  blocks   manuf profile
    {"CD-R", false, false, true, false, 359849, 3, "09h, CD-R"},
    {"CD-RW", false, true, true, false, 359849, 11, "0Ah, CD-RW"},
    {"CD-ROM", false, false, false, false, 359849, -1, "08h, CD-ROM"},
    {"DVD-R", true, false, true, false, 2295104, -1, "11h, DVD-R Sequential"},
    {"DVD-RW", true, true, true, true, 2295104, -1, "13h, DVD-RW Restricted Overwrite"},
    {"DVD+R", true, false, true, false, 2295104, -1, "1Bh, DVD+R"},
    {"DVD+RW", true, true, true, true, 2295104, -1, "1Ah, DVD+RW"},
    {"DVD-ROM", true, false, false, false, 2295104, -1, "10h, DVD-ROM"},
};

// The product names decide what the server's detection believes a drive
// writes, so each one carries the marks it looks for ("CD-RW", "DVD+", ...).
const std::vector<DriveKind> kDriveKinds = {
    {"CD-ROM", "CD-ROM VD-52X", "", false},
    {"DVD-ROM", "DVD-ROM VD-16X", "", true},
    {"CD-R", "CD-R VD-48X", "CD-R:48", false},
    {"CD-RW", "CD-RW VD-4824", "CD-R:48 CD-RW:24", false},
    {"DVD-RW", "DVD-RW VD-8X", "CD-R:48 CD-RW:24 DVD-R:16 DVD-RW:8", true},
    {"DVD+RW", "DVD+RW VD-8X", "CD-R:48 CD-RW:24 DVD+R:16 DVD+RW:8", true},
    {"DVD", "DVD-RW DVD+RW", "CD-R:48 CD-RW:24 DVD-R:16 DVD-RW:8 DVD+R:16 DVD+RW:8", true},
};

// Writes the form that parseSpeeds reads, such as "CD-R:48 CD-RW:24", with the order kept.
std::string joinSpeeds(const std::vector<std::pair<std::string, int>>& speeds) {
    std::string out;
    for (const auto& [type, speed] : speeds) {
        if (!out.empty()) out += ' ';
        out += type + ":" + std::to_string(speed);
    }
    return out;
}

// Words without a colon or with a bad number are dropped: "CD-R:48 x CD-RW:y" yields only CD-R at
// 48.
std::vector<std::pair<std::string, int>> parseSpeeds(const std::string& text) {
    std::vector<std::pair<std::string, int>> speeds;
    for (const std::string& word : splitWords(text)) {
        auto colon = word.find(':');
        if (colon == std::string::npos) continue;
        long speed = 0;
        if (!parseLong(word.substr(colon + 1), speed)) continue;
        speeds.emplace_back(word.substr(0, colon), static_cast<int>(speed));
    }
    return speeds;
}

// Lets load() survive a damaged number in the state file by using the value the caller names.
long toLong(const std::string& s, long fallback) {
    long v = 0;
    return parseLong(s, v) ? v : fallback;
}

}  // namespace

// Ignores case and returns null for an unknown name, which callers have to check.
const MediumType* findMediumType(const std::string& name) {
    for (const MediumType& t : kMediumTypes)
        if (upper(name) == t.name) return &t;
    return nullptr;
}

const DriveKind* findDriveKind(const std::string& name) {
    for (const DriveKind& k : kDriveKinds)
        if (upper(name) == k.name) return &k;
    return nullptr;
}

// --- DriveState ------------------------------------------------------------

const MediumType* DriveState::mediumType() const {
    return findMediumType(medium);
}

// The fault value can only shrink the medium: a negative one is off, and one at or above the real
// capacity has no effect.
long DriveState::effectiveCapacity() const {
    if (faultSmallBlocks >= 0 && faultSmallBlocks < capacity) return faultSmallBlocks;
    return capacity;
}

// Takes the number from the last track, so tracks must stay in writing order with sessions counted
// from 1.
int DriveState::sessionCount() const {
    return tracks.empty() ? 0 : tracks.back().session;
}

// One past the highest block in use, or 0 without tracks: a track at 21400 with 5000 blocks ends
// at 26400.
long DriveState::dataEnd() const {
    long end = 0;
    for (const Track& t : tracks) end = std::max(end, t.start + t.blocks);
    return end;
}

long DriveState::nextWritable() const {
    if (tracks.empty()) return 0;
    const MediumType* t = mediumType();
    long end = dataEnd();
    // DVDs are written in units of 16 blocks, so the end is rounded up: 1000 becomes 1015 / 16 *
    // 16 = 1008.
    if (t && t->dvd) return (end + 15) / 16 * 16;
    // A CD session needs room for its lead-in and lead-out: the first one
    // takes 11400 blocks, every further one 6900.
    return end + (sessionCount() == 1 ? 11400 : 6900);
}

long DriveState::freeBlocks() const {
    if (!hasMedium() || closed) return 0;
    // The gap between sessions is already taken off: 359849 blocks with one session ending at
    // 10000 leave 359849 - 21400 = 338449. The result can be negative near the end of the disc,
    // hence the clamp below.
    long free = effectiveCapacity() - nextWritable();
    return free > 0 ? free : 0;
}

const Track* lastSessionFirstTrack(const std::vector<Track>& tracks) {
    if (tracks.empty()) return nullptr;
    // Tracks are in writing order, so the first one carrying the last session's number opens that
    // session.
    int last = tracks.back().session;
    for (const Track& t : tracks)
        if (t.session == last) return &t;
    return nullptr;
}

long DriveState::lastSessionStart() const {
    const Track* first = lastSessionFirstTrack(tracks);
    return first ? first->start : 0;
}

// Compares names exactly, unlike findMediumType. 0 tells the caller that the drive cannot write
// this type.
int DriveState::writeSpeedFor(const std::string& type) const {
    for (const auto& [name, speed] : writeSpeeds)
        if (name == type) return speed;
    return 0;
}

bool DriveState::busy() const {
    if (busyPid <= 0) return false;
    if (busyPid == getpid()) return true;
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it
    // does but belongs to another user. A pid left by a run that died therefore stops counting as
    // busy.
    return kill(static_cast<pid_t>(busyPid), 0) == 0 || errno == EPERM;
}

// Eight targets to a bus: drive 10 becomes "1,2,0". resolve() turns this back into the number.
std::string DriveState::address() const {
    return std::to_string(index / 8) + "," + std::to_string(index % 8) + ",0";
}

std::string DriveState::deviceFile() const {
    return "/dev/scd" + std::to_string(index);
}

// Resets what belongs to the disc; the drive's identity, tray position and fault settings stay.
void DriveState::removeMedium() {
    medium.clear();
    capacity = 0;
    erasable = false;
    manufacturerIndex = -1;
    closed = false;
    tracks.clear();
}

void DriveState::insertMedium(const MediumType& type) {
    // Clears the old disc first, so that none of its tracks carry over to the new one.
    removeMedium();
    medium = type.name;
    capacity = type.blocks;
    erasable = type.erasable;
    manufacturerIndex = type.manufacturerIndex;
    // A disc that cannot be recorded counts as closed from the start, which makes freeBlocks()
    // return 0.
    closed = !type.recordable;
    trayOpen = false;
}

// --- DriveStore ------------------------------------------------------------

DriveStore::DriveStore() {
    const char* env = getenv("VDRIVE_DIR");
    if (!env || !*env) throw std::runtime_error("VDRIVE_DIR is not set");
    // The tools run in other working directories (growisofs in the data
    // directory), where a relative path would name another place.
    if (env[0] != '/') throw std::runtime_error("VDRIVE_DIR must be an absolute path");
    // Trailing slashes are stripped so that joined paths have a single one; a lone "/" is kept.
    dir_ = env;
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

DriveStore::DriveStore(std::string dir) : dir_(std::move(dir)) {}

int DriveStore::count() const {
    // Drives are numbered without gaps. The first missing state file ends the count, so drives 0,
    // 1 and 3 would count as 2.
    int n = 0;
    while (fs::exists(statePath(n))) ++n;
    return n;
}

std::string DriveStore::driveDir(int n) const {
    return dir_ + "/drive" + std::to_string(n);
}

std::string DriveStore::audioPath(int n, int track) const {
    char name[32];
    // Track 3 becomes track03.pcm; clearMediumData() finds these files by that prefix and ending.
    snprintf(name, sizeof name, "/track%02d.pcm", track);
    return driveDir(n) + name;
}

// Throws when the drive has no state file. Unknown keys are skipped, and a key that is absent
// leaves the default of DriveState in place.
DriveState DriveStore::load(int n) const {
    std::ifstream in(statePath(n));
    if (n < 0 || !in) throw std::runtime_error("no virtual drive " + std::to_string(n));
    DriveState s;
    s.index = n;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may contain further ones.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "kind")
            s.kind = value;
        else if (key == "vendor")
            s.vendor = value;
        else if (key == "product")
            s.product = value;
        else if (key == "revision")
            s.revision = value;
        else if (key == "writes")
            s.writeSpeeds = parseSpeeds(value);
        else if (key == "readSpeed")
            s.readSpeed = static_cast<int>(toLong(value, 48));
        else if (key == "readsDvd")
            s.readsDvd = value == "1";
        else if (key == "tray")
            s.trayOpen = value == "open";
        else if (key == "medium")
            s.medium = value;
        else if (key == "capacity")
            s.capacity = toLong(value, 0);
        else if (key == "erasable")
            s.erasable = value == "1";
        else if (key == "manufacturerIndex")
            s.manufacturerIndex = static_cast<int>(toLong(value, -1));
        else if (key == "closed")
            s.closed = value == "1";
        else if (key == "track") {
            Track t;
            char mode[16] = "";
            // All four fields are needed, as in "2 21400 5000 data"; an incomplete line is
            // skipped. Any mode other than "audio" counts as data.
            if (sscanf(value.c_str(), "%d %ld %ld %15s", &t.session, &t.start, &t.blocks, mode) ==
                4) {
                t.audio = strcmp(mode, "audio") == 0;
                s.tracks.push_back(t);
            }
        } else if (key == "fault.noMedium")
            s.faultNoMedium = value == "1";
        else if (key == "fault.becomingReady")
            s.faultBecomingReady = static_cast<int>(toLong(value, 0));
        else if (key == "fault.sense") {
            // Set by %n to the length of the three numbers and the blank after them. For "3 0C 00
            // write error" it is 8, and the rest becomes the text. A failed parse may already have
            // stored a key, so the key is set back to -1.
            int consumed = 0;
            if (sscanf(value.c_str(), "%x %x %x %n", &s.faultSenseKey, &s.faultSenseCode,
                       &s.faultSenseQual, &consumed) >= 3)
                s.faultSenseText = value.substr(static_cast<size_t>(consumed));
            else
                s.faultSenseKey = -1;
        } else if (key == "fault.writeFailMB")
            s.faultWriteFailMB = toLong(value, -1);
        else if (key == "fault.smallBlocks")
            s.faultSmallBlocks = toLong(value, -1);
        else if (key == "autoload")
            s.autoload = value == "1";
        else if (key == "autoloadType")
            s.autoloadType = value;
        else if (key == "busy")
            s.busyPid = toLong(value, 0);
    }
    return s;
}

// Writes the keys that load() reads; a new field has to be added in both places or it is lost at
// the next save.
void DriveStore::save(const DriveState& s) const {
    std::ostringstream out;
    out << "kind=" << s.kind << "\n"
        << "vendor=" << s.vendor << "\n"
        << "product=" << s.product << "\n"
        << "revision=" << s.revision << "\n"
        << "writes=" << joinSpeeds(s.writeSpeeds) << "\n"
        << "readSpeed=" << s.readSpeed << "\n"
        << "readsDvd=" << (s.readsDvd ? 1 : 0) << "\n"
        << "tray=" << (s.trayOpen ? "open" : "closed") << "\n"
        << "medium=" << s.medium << "\n";
    // Without a medium its details are left out, so loading such a state gives the defaults for
    // them.
    if (s.hasMedium()) {
        out << "capacity=" << s.capacity << "\n"
            << "erasable=" << (s.erasable ? 1 : 0) << "\n"
            << "manufacturerIndex=" << s.manufacturerIndex << "\n"
            << "closed=" << (s.closed ? 1 : 0) << "\n";
        for (const Track& t : s.tracks)
            out << "track=" << t.session << " " << t.start << " " << t.blocks << " "
                << (t.audio ? "audio" : "data") << "\n";
    }
    out << "fault.noMedium=" << (s.faultNoMedium ? 1 : 0) << "\n"
        << "fault.becomingReady=" << s.faultBecomingReady << "\n";
    if (s.faultSenseKey >= 0) {
        // Holds only the three numbers. The text is appended separately, so its length is not
        // bound by the buffer.
        char buf[64];
        snprintf(buf, sizeof buf, "%X %02X %02X ", s.faultSenseKey, s.faultSenseCode,
                 s.faultSenseQual);
        out << "fault.sense=" << buf << s.faultSenseText << "\n";
    }
    out << "fault.writeFailMB=" << s.faultWriteFailMB << "\n"
        << "fault.smallBlocks=" << s.faultSmallBlocks << "\n"
        << "autoload=" << (s.autoload ? 1 : 0) << "\n"
        << "autoloadType=" << s.autoloadType << "\n"
        << "busy=" << s.busyPid << "\n";
    writeFileAtomic(statePath(s.index), out.str());
}

// Replaces the whole set of drives. The kinds, their number and the busy state are checked before
// the first directory is removed, so a refused call leaves the drives as they were.
void DriveStore::init(const std::vector<std::string>& kinds) {
    for (const std::string& k : kinds)
        if (!findDriveKind(k)) throw std::runtime_error("unknown drive kind '" + k + "'");
    if (kinds.size() > 20) throw std::runtime_error("at most 20 drives");
    fs::create_directories(dir_);
    for (int n = count() - 1; n >= 0; --n) {
        DriveLock lock(*this, n);
        if (load(n).busy()) throw std::runtime_error("drive " + std::to_string(n) + " is busy");
    }
    // Drives beyond the new count (and stray directories) go too.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        std::string name = entry.path().filename().string();
        long index = 0;
        // Only "drive" followed by a plain number matches: "drive12" goes, while "config" stays.
        if (startsWith(name, "drive") && parseLong(name.substr(5), index))
            fs::remove_all(entry.path());
    }
    // With the old directories gone, add() counts from 0 again, so the list order gives the drive
    // numbers.
    for (const std::string& k : kinds) add(k);
}

int DriveStore::add(const std::string& kindName) {
    const DriveKind* kind = findDriveKind(kindName);
    if (!kind) throw std::runtime_error("unknown drive kind '" + kindName + "'");
    // The count is also the first free number, because numbering has no gaps.
    int n = count();
    if (n >= 20) throw std::runtime_error("at most 20 drives");
    fs::create_directories(driveDir(n));
    DriveState s;
    s.index = n;
    s.kind = kind->name;
    s.vendor = "VDRIVE";
    s.product = kind->product;
    s.revision = "1.00";
    s.writeSpeeds = parseSpeeds(kind->writes);
    s.readSpeed = kind->readsDvd ? 16 : 52;
    s.readsDvd = kind->readsDvd;
    DriveLock lock(*this, n);
    save(s);
    return n;
}

// Accepts a bus address, a plain number or a /dev/scdN or /dev/srN path, with an optional "dev="
// and a prefix ending in a colon. Returns -1 for other forms and for a drive that does not exist.
int DriveStore::resolve(const std::string& deviceIn) const {
    std::string device = deviceIn;
    if (startsWith(device, "dev=")) device = device.substr(4);
    auto colon = device.rfind(':');
    // Drops a transport prefix: "dev=ATAPI:0,1,0" is reduced to "0,1,0".
    if (colon != std::string::npos) device = device.substr(colon + 1);
    int n = -1;
    int bus, target, lun;
    char extra;
    std::string base = baseName(device);
    long value;
    // The extra %c catches trailing text: "0,1,0x" converts four fields and is rejected. "1,2,0"
    // converts three and gives 1 * 8 + 2 = 10.
    if (sscanf(device.c_str(), "%d,%d,%d%c", &bus, &target, &lun, &extra) == 3) {
        if (bus >= 0 && target >= 0 && target < 8 && lun == 0) n = bus * 8 + target;
    } else if (parseLong(device, value)) {
        n = static_cast<int>(value);
    } else if (startsWith(device, "/dev/")) {
        for (const char* prefix : {"scd", "sr"}) {
            if (startsWith(base, prefix) && parseLong(base.substr(strlen(prefix)), value)) {
                n = static_cast<int>(value);
                break;
            }
        }
    }
    if (n < 0 || !fs::exists(statePath(n))) return -1;
    return n;
}

// Keeps the last removed disc under "removed." names and empties the drive. Files of an earlier
// removal are deleted first, so at most one disc is kept. The state is changed only in memory; the
// caller has to save it.
void DriveStore::archiveMedium(DriveState& s) const {
    std::string dir = driveDir(s.index);
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (startsWith(name, "removed.")) fs::remove(entry.path());
    }
    if (s.hasMedium()) {
        std::ostringstream out;
        out << "medium=" << s.medium << "\ncapacity=" << s.capacity << "\nclosed=" << s.closed
            << "\n";
        for (const Track& t : s.tracks)
            out << "track=" << t.session << " " << t.start << " " << t.blocks << " "
                << (t.audio ? "audio" : "data") << "\n";
        writeFileAtomic(dir + "/removed.state", out.str());
        // The renames report into ec and do not throw, because a blank disc may have no image and
        // a data track has no PCM file.
        std::error_code ec;
        fs::rename(imagePath(s.index), dir + "/removed.img", ec);
        for (size_t i = 0; i < s.tracks.size(); ++i)
            fs::rename(audioPath(s.index, static_cast<int>(i + 1)),
                       dir + "/removed." + baseName(audioPath(s.index, static_cast<int>(i + 1))),
                       ec);
    }
    // Deletes whatever image or audio files the renames did not move, so that the next disc starts
    // empty.
    clearMediumData(s.index);
    s.removeMedium();
}

// Removes the image and the track files but leaves the state file alone; the caller has to drop
// the tracks from the state itself.
void DriveStore::clearMediumData(int n) const {
    std::error_code ec;
    fs::remove(imagePath(n), ec);
    for (const auto& entry : fs::directory_iterator(driveDir(n))) {
        std::string name = entry.path().filename().string();
        if (startsWith(name, "track") && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".pcm") == 0)
            fs::remove(entry.path(), ec);
    }
}

void DriveStore::setActivity(int n, const std::string& text) const {
    try {
        writeFileAtomic(driveDir(n) + "/activity", text + "\n");
    } catch (const std::exception&) {
        // The activity line is only a display aid.
    }
}

// Takes the drive's lock itself, so the caller must not hold it: flock treats a second descriptor
// as another holder and would wait forever.
void DriveStore::release(int n) const {
    DriveLock lock(*this, n);
    DriveState s = load(n);
    // Clears only this process's own mark, never that of another run.
    if (s.busyPid == getpid()) s.busyPid = 0;
    save(s);
    setActivity(n, "idle");
}

// The first matching line wins. A missing file, a missing key and an empty value all give an empty
// string.
std::string DriveStore::configValue(const std::string& key) const {
    std::ifstream in(dir_ + "/config");
    std::string line;
    while (std::getline(in, line))
        if (startsWith(line, key + "=")) return line.substr(key.size() + 1);
    return "";
}

// Copies the other lines in order and appends the key at the end, so an old value is replaced and
// not doubled.
void DriveStore::setConfigValue(const std::string& key, const std::string& value) const {
    fs::create_directories(dir_);
    std::ifstream in(dir_ + "/config");
    std::string line, text;
    while (std::getline(in, line))
        if (!startsWith(line, key + "=")) text += line + "\n";
    text += key + "=" + value + "\n";
    writeFileAtomic(dir_ + "/config", text);
}

// --- DriveLock -------------------------------------------------------------

DriveLock::DriveLock(const DriveStore& store, int n, bool exclusive) {
    std::string path = store.lockPath(n);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    // Waits until the lock is free and tries again after a signal. Shared holders can overlap; an
    // exclusive one excludes all others.
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor is closed here.
            close(fd_);
            throw std::runtime_error("cannot lock " + path + ": " + strerror(errno));
        }
    }
}

DriveLock::~DriveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

// --- helpers ---------------------------------------------------------------

std::string trim(const std::string& s) {
    // Strips control characters as well as blanks. The unsigned cast keeps bytes above 127, such
    // as UTF-8 text, from counting as negative and being stripped.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare() shortens the range to the string's length, so a string shorter than the prefix
    // simply differs.
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string upper(std::string s) {
    // Changes ASCII letters only and does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<std::string> splitWords(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole string must be a decimal number: "12x" and "-" fail and leave value untouched. errno
// is reset first because strtol sets it on overflow but does not clear it.
bool parseLong(const std::string& s, long& value) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

void writeFileAtomic(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays on one file system and
    // readers see either the old or the new text in full. The pid keeps the files of different
    // processes apart.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + tmp + ": " + strerror(errno));
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out the buffered rest, so a full disk may show only here. It stands before &&
    // so that the file is closed even after a short write.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
    }
}

}  // namespace vdrive
