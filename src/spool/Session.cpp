/*
 * Takes in one client's uploads and stores them in a session directory: data files, directories
 * and links below the current track directory, and audio tracks that may be converted to WAV as
 * they arrive. Calls with a data path refuse "..", make sure the current track is a real
 * directory, look for links along the path, and then act. Bytes reach the disk through copy or
 * copyStream, which check the session limit, pass the piece to Store::write and then add its KiB
 * to the session's counters. A converter belongs to the current track, so it is closed before
 * another track becomes current.
 */
#include "spool/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/AudioInfo.h"
#include "audio/AudioToWAV.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/Store.h"

const char* const Session::infoFileName = "Tarvexd.info";

namespace {

const int kPiece = 16384;
// Uploads are stored in larger pieces: each piece costs a pass through the
// store's lock and space check.  The piece size does not show in the
// counters, as every piece but the last is a whole number of KiB.
const int kUploadPiece = 262144;

bool isAudioType(const char* type) {
    return strcasecmp(type, "wav") == 0 || strcasecmp(type, "mp3") == 0 ||
           strcasecmp(type, "ogg") == 0;
}

// An empty suffix tells newTrack that no file is to be created yet. All three audio types get
// ".wav", because that is what the converter writes.
const char* suffixFor(const char* type) {
    if (strcasecmp(type, "image") == 0 || strcasecmp(type, "iso") == 0) return ".iso";
    if (isAudioType(type)) return ".wav";
    return "";
}

// The number after "track" in a track entry name, or -1.
int trackNumberOf(const char* name) {
    // The digit test keeps strtol from skipping blanks or accepting a sign. strtol then stops at
    // the suffix, so "track002.wav" gives 2, while "track.wav" gives -1.
    if (strncmp(name, "track", 5) != 0 || name[5] < '0' || name[5] > '9') return -1;
    long n = strtol(name + 5, nullptr, 10);
    return n > INT_MAX ? -1 : static_cast<int>(n);
}

// KiB for n bytes, rounded up, without overflowing near the largest length.
long long kBytesFor(long long n) { return n <= 0 ? 0 : n / 1024 + (n % 1024 != 0 ? 1 : 0); }

void setTimes(int fd, long long mtime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(fd, times);
}

// Changes the entry itself: with AT_SYMLINK_NOFOLLOW a link at the path gets the times, not its
// target.
void setTimes(const char* path, long long mtime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// A short read means end of stream or a read error, so the loop gives up there instead of waiting
// for bytes that cannot come. A length of zero or less reads nothing.
void discardInput(FILE* in, long long length) {
    char buf[kPiece];
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<long long>(length, kPiece));
        size_t n = fread(buf, 1, want, in);
        length -= static_cast<long long>(n);
        if (n < want) return;
    }
}

// Runs inside Store::openSession with the store's mutex held, so it may use only store functions
// that do not lock, such as readInfoFile. A new directory gets an empty info file, which is enough
// for Store::isSessionDir and reads back as three zeros. For an existing one the higher of the
// saved count and the highest track number found wins: with tracks=3 saved and "track005.wav"
// present, the next track is 6.
Session::Session(Store* store, Server* connection, int connectionNo, const char* id,
                 const File& dir)
    : store(store), owner_(connection), connectionNo_(connectionNo), id_(id), dir_(dir) {
    File info(dir_, infoFileName);
    if (!dir_.exists()) {
        dir_.mkdirs();
        int fd = open(info.cPath(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) throw new Exception("internal error: Cannot create infofile.");
        close(fd);
        return;
    }
    if (!Store::readInfoFile(info, &files_, &tracks_, &sizeInKBytes_))
        throw new Exception("internal error: Cannot read sessionInfo.");
    theLog.note("read previous session: files=%d, tracks=%d, size_KB=%d", files_, tracks_,
                sizeInKBytes_);
    // A session that was open when the server stopped has older counters
    // than its tracks; new tracks must never reuse the number of an
    // existing one.
    if (DIR* d = opendir(dir_.cPath())) {
        while (struct dirent* e = readdir(d)) tracks_ = std::max(tracks_, trackNumberOf(e->d_name));
        closedir(d);
    }
}

// The order matters. Closing the audio track still writes through the store, and as long as the
// session is registered the store will not delete it to make room. The counters must be on disk
// before unregister, since Store::removeLocked subtracts the size it reads from the info file.
// Removal comes last because the store refuses to remove an active session. Exceptions are logged
// here, as one leaving a destructor would end the program.
Session::~Session() {
    if (converter) {
        try {
            closeAudioTrack();
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            theLog.log(1, owned->cString());
        }
    }
    if (openFile.valid()) putFileEnd(-1, 0);
    writeInfoFile();
    store->unregister(this);
    if (config.getRemoveSessions()) {
        try {
            store->remove(id_.cString());
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            theLog.log(1, owned->cString());
        }
    }
}

// The temporary file lies in the session directory itself, so the rename stays within one file
// system and replaces the old info file in one step. On failure the previous file remains as it
// was.
void Session::writeInfoFile() {
    std::string tmp = dir_.getPath() + "/.Tarvexd.info.XXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a modifiable copy that ends in
    // a zero byte.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return;
    // Keys, signs and newlines take 29 characters and three 32-bit numbers at most 33 with their
    // signs, so the text fits with room to spare.
    char text[128];
    int len = snprintf(text, sizeof text, "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n", sizeInKBytes_,
                       files_, tracks_);
    bool ok = ::write(fd, text, static_cast<size_t>(len)) == len;
    // The call stands before "&& ok" so that it runs even after a failed write; in the next line
    // this keeps the descriptor from leaking.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(name.data(), File(dir_, infoFileName).cPath()) != 0) {
        unlink(name.data());
        theLog.note("Session: cannot write %s", File(dir_, infoFileName).cPath());
    }
}

long long Session::limitKBytes() const {
    return static_cast<long long>(config.maxMBytesPerSession) * 1024;
}

void Session::checkRelative(const char* path) {
    if (File::hasDotDot(path)) throw new Exception("file name contains /../");
}

// A track counts as usable only when lstat sees a real directory, so a link or a plain file does
// not. If "track002.wav" is current, the next data path starts "track003" and, through newTrack,
// finishes a running conversion. newTrack creates nothing for a track without suffix, hence the
// mkdirs here.
void Session::selectDataTrack() {
    struct stat st;
    bool usable = currentTrack && lstat(currentTrack->cPath(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!usable) {
        newTrack("dir", false);
        currentTrack->mkdirs();
    }
}

// Every component, the last one included: a link made by linkFile is never
// written through, and it is not replaced or removed either.
void Session::checkNoLinks(const char* path) {
    if (!currentTrack) return;
    std::vector<std::string> parts;
    const char* p = path;
    while (*p != 0) {
        while (*p == '/') ++p;
        const char* end = strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        // Empty and "." components are dropped, so "a//./b" is checked as "a" and then "a/b".
        if (len > 0 && !(len == 1 && p[0] == '.')) parts.emplace_back(p, len);
        p += len;
    }
    std::string walk = currentTrack->getPath();
    for (const std::string& part : parts) {
        walk += "/" + part;
        struct stat st;
        // Nothing can exist below a component that is missing, so the rest of the path needs no
        // check.
        if (lstat(walk.c_str(), &st) != 0) return;
        if (S_ISLNK(st.st_mode)) throw new Exception("file name contains link");
    }
}

// Uses currentTrack without a test, so selectDataTrack must have run before.
File Session::dataPath(const char* path) {
    return File(*currentTrack, path);
}

void Session::putFileStart(const char* path) {
    // A file left open by an earlier start is closed as it stands, without mode or times, and
    // stays counted.
    if (openFile.valid()) putFileEnd(-1, 0);
    checkRelative(path);
    selectDataTrack();
    checkNoLinks(path);
    File target = dataPath(path);
    // A path that names the track itself has to be refused here, because deleteTree below would
    // otherwise remove the whole track.
    if (target.getPath() == currentTrack->getPath()) {
        theLog.note("Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    currentFile = target;
    currentFile.mkdirsParent();
    // A directory already at this path would make open fail, so whatever is there goes first, with
    // its contents.
    Store::deleteTree(currentFile.getPath(), false);
    int fd = open(currentFile.cPath(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        theLog.note("Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    openFile.reset(fd);
    files_ += 1;
    currentFileKBytes_ = 0;
}

void Session::putFileContinue(const char* data, int length) {
    if (!openFile.valid()) {
        theLog.note("Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copy(data, length, openFile.get());
}

// Rounds each call up to whole KiB exactly as Store::write does, so session and store count the
// same amount: 1500 bytes add 2 to both. The counters rise only after the write has returned, so a
// failed write leaves them unchanged.
void Session::copy(const char* data, int length, int fd) {
    int kb = (length + 1023) / 1024;
    if (sizeInKBytes_ + static_cast<long long>(kb) > limitKBytes())
        throw new Exception("session to big");
    if (fd < 0) throw new Exception("Session::copy: fd == -1");
    store->write(data, length, fd);
    sizeInKBytes_ += kb;
    if (fd == openFile.get()) currentFileKBytes_ += kb;
}

void Session::putFileData(FILE* in, long long length) {
    if (!openFile.valid()) {
        discardInput(in, length);
        theLog.note("Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copyStream(in, openFile.get(), length);
}

void Session::copyStream(FILE* in, int fd, long long remaining) {
    try {
        // The whole announced length is checked before the first byte is stored. With a limit of
        // 1024 KiB and 1000 used, 24576 bytes (24 KiB) still fit, while 25000 bytes count as 25
        // KiB and are refused.
        if (kBytesFor(remaining) + sizeInKBytes_ > limitKBytes())
            throw new Exception("session to big");
        if (fd < 0) throw new Exception("Session::copy2: fd == -1");
        std::unique_ptr<char[]> buf(new char[kUploadPiece]);
        while (remaining > 0) {
            size_t want = static_cast<size_t>(std::min<long long>(remaining, kUploadPiece));
            size_t n = fread(buf.get(), 1, want, in);
            // Lowered before anything can throw, so that the handler below discards only what is
            // still in the stream and not the piece already read.
            remaining -= static_cast<long long>(n);
            if (n < want) throw new Exception("unexpected end of inStream");
            int count = static_cast<int>(n);
            store->write(buf.get(), count, fd);
            // 300000 bytes arrive as 262144 and 37856, counted as 256 + 37 = 293 KiB, the same as
            // rounding the whole length once.
            sizeInKBytes_ += (count + 1023) / 1024;
            if (fd == openFile.get()) currentFileKBytes_ += (count + 1023) / 1024;
        }
    } catch (Exception*) {
        discardInput(in, remaining);
        throw;
    }
}

void Session::putFileEnd(int mode, long long mtime) {
    if (!openFile.valid()) return;
    if (mode >= 0) {
        // On the descriptor: the path may not be followed again.
        fchmod(openFile.get(), static_cast<mode_t>(mode & 07777));
        // Comes after the last write, which would set the modification time anew.
        setTimes(openFile.get(), mtime);
    }
    openFile.reset();
}

void Session::putFile(FILE* in, const char* path, long long length, int mode, long long mtime) {
    try {
        putFileStart(path);
    } catch (Exception*) {
        // putFileStart takes nothing from the stream, so the full length is still due. putFileData
        // discards for itself, and a second discard after it would eat into the client's next
        // command.
        discardInput(in, length);
        throw;
    }
    try {
        putFileData(in, length);
    } catch (Exception*) {
        // A partial file would go onto the disc as if it were complete.
        discardCurrentFile();
        throw;
    }
    putFileEnd(mode, mtime);
}

void Session::discardCurrentFile() {
    if (!openFile.valid()) return;
    putFileEnd(-1, 0);
    unlink(currentFile.cPath());
    files_ -= 1;
    // currentFileKBytes_ holds only pieces that were written; Store::write has already taken a
    // failed piece off its own total. Subtracting it here and in the store therefore removes just
    // what this file added.
    sizeInKBytes_ -= currentFileKBytes_;
    if (sizeInKBytes_ < 0) sizeInKBytes_ = 0;
    store->release(currentFileKBytes_);
    currentFileKBytes_ = 0;
}

void Session::mkdir(const char* path, int /*mode*/, long long mtime) {
    checkRelative(path);
    selectDataTrack();
    checkNoLinks(path);
    File d = dataPath(path);
    if (!d.mkdirs()) throw new Exception("cannot create directory");
    setTimes(d.cPath(), mtime);
}

void Session::remove(const char* path) {
    checkRelative(path);
    selectDataTrack();
    checkNoLinks(path);
    File target = dataPath(path);
    target.mkdirsParent();
    Store::deleteTree(target.getPath(), false);
    // Removing the whole data track empties it; the track itself stays so
    // that the track numbers keep running without a gap.
    if (target.getPath() == currentTrack->getPath()) currentTrack->mkdirs();
}

void Session::linkFile(const char* target, const char* path) {
    checkRelative(path);
    selectDataTrack();
    checkNoLinks(path);
    File link = dataPath(path);
    if (link.getPath() == currentTrack->getPath()) throw new Exception("cannot link file");
    link.mkdirsParent();
    Store::deleteTree(link.getPath(), false);
    if (symlink(target, link.cPath()) != 0) throw new Exception("cannot link file");
    // Links are counted apart from files_, and the info file does not record them.
    links_ += 1;
}

void Session::newTrack(const char* type, bool noConverter) {
    // Must come before currentTrack changes: closing writes the remaining samples and the header
    // to the track that is current.
    if (converter) closeAudioTrack();
    const char* suffix = suffixFor(type);
    if (!noConverter && isAudioType(type)) converter.reset(AudioToWAV::forType(type));
    tracks_ += 1;
    char name[64];
    // Three digits are a minimum width: 7 gives "track007", 1000 gives "track1000".
    snprintf(name, sizeof name, "track%03d%s", tracks_, suffix);
    currentTrack.emplace(dir_, name);
    currentTrackNo = tracks_;
    // Nothing may be left of an older track of this number.
    Store::deleteTree(currentTrack->getPath(), false);
    // A track without suffix becomes a directory when a data path is put
    // into it (selectDataTrack), or a plain file when "putTrack" appends
    // data to it.
    if (noConverter || suffix[0] == 0) return;
    // Creates the empty file at once, so that closeAudioTrack, which opens without O_CREAT, finds
    // it even if no data ever arrives.
    int fd = open(currentTrack->cPath(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd >= 0) close(fd);
}

void Session::appendToTrack(FILE* in, long long length) {
    // Appended to a plain file only (created when missing), never through
    // a link or into a directory track.
    int fd = -1;
    struct stat st;
    // lstat looks at the entry itself, so a linked track fails the regular file test and ends in
    // the refusal below.
    if (currentTrack && lstat(currentTrack->cPath(), &st) == 0) {
        if (S_ISREG(st.st_mode)) fd = open(currentTrack->cPath(), O_WRONLY | O_APPEND | O_NOFOLLOW);
    } else if (currentTrack && errno == ENOENT) {
        fd = open(currentTrack->cPath(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        discardInput(in, length);
        throw new Exception("cannot store track");
    }
    UniqueFd track(fd);
    if (!converter) {
        copyStream(in, track.get(), length);
        return;
    }
    converter->setInput(in);
    while (length > 0) {
        // addInput is handed an int, so a long input goes in by pieces of at most 1 GiB: 3 GiB
        // makes three rounds. The piece leaves length before it is converted, so on failure the
        // converter drains its own piece and discardInput takes only the rest.
        int piece = static_cast<int>(std::min<long long>(length, 1 << 30));
        length -= piece;
        converter->addInput(piece);
        try {
            char* chunk = nullptr;
            while (int n = converter->read(&chunk)) copy(chunk, n, track.get());
        } catch (Exception*) {
            // Let the converter take the rest of its input off the stream.
            try {
                char* chunk = nullptr;
                while (converter->read(&chunk) > 0) {
                }
            } catch (Exception* e) {
                // A second failure while draining is dropped, so that the throw below passes on
                // the first one.
                delete e;
            }
            discardInput(in, length);
            throw;
        }
    }
}

// mp3 and ogg are always converted, and wav only when it is not CD-ready. Everything else becomes
// a link to the target.
void Session::linkTrack(const char* target, const char* type) {
    bool wav = strcasecmp(type, "wav") == 0;
    bool convert = strcasecmp(type, "mp3") == 0 || strcasecmp(type, "ogg") == 0 ||
                   (wav && !isCDReadyWAV(target));
    if (convert) {
        // A regular file only: a FIFO would block the connection.
        int fd = open(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat regular;
        FILE* f = nullptr;
        // Clearing the flags takes O_NONBLOCK off again before the file is read; it was needed
        // only for the open.
        if (fd >= 0 && fstat(fd, &regular) == 0 && S_ISREG(regular.st_mode) &&
            fcntl(fd, F_SETFL, 0) == 0)
            f = fdopen(fd, "r");
        if (f == nullptr) {
            // Without a stream nothing else owns the descriptor. Once fdopen has succeeded, fclose
            // closes both.
            if (fd >= 0) close(fd);
            throw new Exception("Cannot open track %s on the server", target);
        }
        std::unique_ptr<FILE, int (*)(FILE*)> source(f, fclose);
        struct stat st;
        long long size = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        newTrack(type, false);
        appendToTrack(f, size);
        return;
    }
    // With noConverter set, newTrack leaves the name free, which symlink requires.
    newTrack(type, true);
    if (symlink(target, currentTrack->cPath()) != 0) throw new Exception("cannot link file");
}

void Session::closeAudioTrack() {
    theLog.tracef("audioToWAV", "Session::closeAudioTrack()");
    if (!converter) {
        theLog.log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    // Moving the converter out first leaves the member empty, so a later newTrack or the
    // destructor will not close the same track twice.
    std::unique_ptr<AudioToWAV> c(std::move(converter));
    c->endOfInput();
    int fd = -1;
    // Opened without O_APPEND on purpose: on Linux pwrite to an appending descriptor ignores its
    // offset, and the header would land at the end. The seek below does the appending instead.
    if (currentTrack) fd = open(currentTrack->cPath(), O_RDWR | O_NOFOLLOW);
    if (fd >= 0) {
        UniqueFd track(fd);
        lseek(fd, 0, SEEK_END);
        try {
            char* chunk = nullptr;
            while (int n = c->read(&chunk)) copy(chunk, n, fd);
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            theLog.note("Session::closeAudioTrack: %s", owned->cString());
        }
        // The header describes the samples that reached the file, which are
        // fewer than the decoder produced when a write failed.
        struct stat st;
        long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        long long data = size > AudioToWAV::headerSize ? size - AudioToWAV::headerSize : 0;
        unsigned char header[AudioToWAV::headerSize];
        // The RIFF size field holds the data length plus 36, so the length is capped at 4294967295
        // - 36 = 4294967259, where the sum still fits 32 bits.
        AudioToWAV::header(header, static_cast<uint32_t>(std::min<long long>(data, UINT32_MAX - 36)));
        if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
            theLog.note("Session::closeAudioTrack: cannot write WAV header");
    }
    c.reset();
    theLog.tracef("audioToWAV", "Session::closeAudioTrack() end");
}

// Closing the converter first completes the last track, header included, before the caller gets to
// see it.
File* Session::firstTrack() {
    if (converter) closeAudioTrack();
    currentTrackNo = 0;
    return nextTrack();
}

// Looks for the number, not a full name, since the suffix depends on the track type. The walk ends
// at the first gap: with tracks 1, 2 and 4 it stops after 2. The track found also becomes the
// current one for later uploads, while a failed search leaves the current track and its number
// alone.
File* Session::nextTrack() {
    DIR* d = opendir(dir_.cPath());
    if (d == nullptr) return nullptr;
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (trackNumberOf(e->d_name) == currentTrackNo + 1) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    if (found.empty()) return nullptr;
    File track(dir_, found);
    if (!track.exists()) return nullptr;
    currentTrack = track;
    currentTrackNo += 1;
    return &*currentTrack;
}
