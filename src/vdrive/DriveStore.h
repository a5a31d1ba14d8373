// The persistent state of the virtual drives.
//
// All state lives below the directory named by the environment variable
// VDRIVE_DIR:
//   config            global settings ("speed=<KiB/s>|real")
//   drive<N>/state    key=value lines of drive N (identity, tray, medium,
//                     table of contents, faults, auto-loading, busy marker)
//   drive<N>/medium.img        the data blocks of the medium (sparse file,
//                              2048-byte block b at offset b*2048)
//   drive<N>/track<NN>.pcm     raw CD audio of audio track NN
//   drive<N>/removed.*         the medium taken out last (state + data)
//   drive<N>/activity          one line telling what a tool is doing
//   drive<N>/lock              flock(2) target guarding drive<N>/state
//
// Every change of a state file is made under an exclusive lock of the
// drive's lock file and written to a temporary file that is renamed over the
// old one, so concurrent tools never see a half-written state.  Long runs
// (writing, blanking) mark the drive busy with their pid and release the
// lock while data flows; the mark of a process that no longer exists is
// ignored.
#ifndef TARVEX_VDRIVE_DRIVE_STORE_H
#define TARVEX_VDRIVE_DRIVE_STORE_H

#include <string>
#include <utility>
#include <vector>

namespace vdrive {

// A medium type and its physical properties.
struct MediumType {
    const char* name;  // "CD-R", "DVD+RW", ...
    bool dvd;
    bool erasable;          // can be blanked / formatted
    bool recordable;        // false for pressed (ROM) discs
    bool overwritable;      // DVD+RW, DVD-RW: one growing track, no sessions
    long blocks;            // capacity in 2048-byte blocks
    int manufacturerIndex;  // ATIP manufacturer index, -1 without ATIP
    const char* profile;    // profile text as the media info tool shows it
};

// Returns the type with this name (case-insensitive) or nullptr.
const MediumType* findMediumType(const std::string& name);

// A kind of drive as `vdrive init` knows it.
struct DriveKind {
    const char* name;     // "CD-RW"
    const char* product;  // SCSI product field
    const char* writes;   // "CD-R:48 CD-RW:24"
    bool readsDvd;
};
const DriveKind* findDriveKind(const std::string& name);

struct Track {
    int session = 1;  // 1-based session number
    long start = 0;   // first block
    long blocks = 0;  // length in blocks (2048 bytes for data, 2352 for audio)
    bool audio = false;
};

// The first track of the last session in tracks, or nullptr when there is
// none; the pointer is valid while tracks is unchanged.
const Track* lastSessionFirstTrack(const std::vector<Track>& tracks);

struct DriveState {
    int index = 0;
    std::string kind, vendor, product, revision;
    std::vector<std::pair<std::string, int>> writeSpeeds;  // medium type, x speed
    int readSpeed = 48;
    bool readsDvd = false;
    bool trayOpen = false;

    // The medium; `medium` is empty when the tray holds none.
    std::string medium;
    long capacity = 0;
    bool erasable = false;
    int manufacturerIndex = -1;
    bool closed = false;  // no further session can be added
    std::vector<Track> tracks;

    // Faults, each active until cleared (becomingReady counts down per probe).
    bool faultNoMedium = false;
    int faultBecomingReady = 0;
    int faultSenseKey = -1, faultSenseCode = 0, faultSenseQual = 0;
    std::string faultSenseText;
    long faultWriteFailMB = -1;
    long faultSmallBlocks = -1;

    bool autoload = false;
    std::string autoloadType;  // empty: the type of the medium taken out

    long busyPid = 0;  // pid of the tool writing to the drive, 0 when idle

    const MediumType* mediumType() const;
    bool hasMedium() const { return !medium.empty(); }
    // True when the drive reports a medium (present, tray closed, no fault).
    bool mediumPresent() const { return hasMedium() && !trayOpen && !faultNoMedium; }
    long effectiveCapacity() const;
    bool blank() const { return tracks.empty(); }
    int sessionCount() const;
    long dataEnd() const;           // first block after the last track
    long nextWritable() const;      // where the next session/track starts
    long freeBlocks() const;        // blocks left for writing
    long lastSessionStart() const;  // start of the first track of the last session
    int writeSpeedFor(const std::string& medium) const;  // 0: cannot write it
    bool busy() const;                                   // busyPid names a live process
    std::string address() const;                         // "bus,target,lun"
    std::string deviceFile() const;                      // "/dev/scd<index>"
    void removeMedium();
    void insertMedium(const MediumType& type);
};

// Access to $VDRIVE_DIR.
class DriveStore {
public:
    // Throws std::runtime_error when VDRIVE_DIR is not set or not absolute.
    DriveStore();
    explicit DriveStore(std::string dir);

    const std::string& dir() const { return dir_; }
    int count() const;
    std::string driveDir(int n) const;
    std::string statePath(int n) const { return driveDir(n) + "/state"; }
    std::string imagePath(int n) const { return driveDir(n) + "/medium.img"; }
    std::string audioPath(int n, int track) const;
    std::string lockPath(int n) const { return driveDir(n) + "/lock"; }

    // Reads the state of drive n (the caller holds its lock).  Throws
    // std::runtime_error when the drive does not exist.
    DriveState load(int n) const;
    void save(const DriveState& s) const;

    // Removes all drives and creates fresh ones.
    void init(const std::vector<std::string>& kinds);
    int add(const std::string& kind);

    // Maps a device name ("0,1,0", "dev=...", "/dev/scd1", "/dev/sr1", "1")
    // to a drive index; -1 when it names no existing drive.
    int resolve(const std::string& device) const;

    // Takes the medium's data out of drive n into drive<N>/removed.* (the
    // caller holds the lock and saves the state afterwards).
    void archiveMedium(DriveState& s) const;
    // Drops the data files of the medium in drive n.
    void clearMediumData(int n) const;

    void setActivity(int n, const std::string& text) const;
    // Ends this process's use of drive n without changing the medium: clears
    // the busy mark if this process set it and shows the drive idle.  Takes
    // the drive's lock itself.
    void release(int n) const;

    std::string configValue(const std::string& key) const;
    void setConfigValue(const std::string& key, const std::string& value) const;

private:
    std::string dir_;
};

// Exclusive (or shared) flock(2) on a drive's lock file for its lifetime.
class DriveLock {
public:
    DriveLock(const DriveStore& store, int n, bool exclusive = true);
    ~DriveLock();
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;

private:
    int fd_ = -1;
};

// Text helpers shared by the tools.
std::string trim(const std::string& s);
bool startsWith(const std::string& s, const std::string& prefix);
std::string upper(std::string s);
std::vector<std::string> splitWords(const std::string& s);
std::string baseName(const std::string& path);
bool parseLong(const std::string& s, long& value);
void writeFileAtomic(const std::string& path, const std::string& text);

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_DRIVE_STORE_H
