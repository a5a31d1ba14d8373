#ifndef TARVEX_SPOOL_SESSION_H
#define TARVEX_SPOOL_SESSION_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/String.h"
#include "core/UniqueFd.h"
#include "spool/File.h"

class AudioToWAV;
class Server;
class Store;

// One user's compilation in the spool, open while a connection works on it.
// The directory (spoolDir/ID) holds the info file "Tarvexd.info" and the
// tracks "track001", "track002.wav", "track003.iso", ...: a data track is a
// directory tree, an audio track a WAV file (converted while it arrives) or a
// link to a CD-ready WAV file, an image track an ISO image or a link to one.
//
// Created only by Store::createSession; deleting it closes what is open,
// saves the counters to the info file (through a temporary file and a
// rename), and leaves the store.  The directory outlives the object.
//
// Relative paths come from the client.  They are taken below the current
// data track; a path with a ".." component is refused ("file name contains
// /../"), and no path is ever used through a symbolic link in the data track.
//
// Every write into the spool goes through Store::write.  Upload failures
// read and discard the rest of the announced bytes, so the client's byte
// stream stays in step.  Used by its connection's thread only; the status
// page reads the counters without a lock.
class Session {
public:
    Session(Store* store, Server* connection, int connectionNo, const char* id,
            const File& dir);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Data track uploads.  putFile and putFileData read exactly `length`
    // bytes of `in` whatever happens.  A failed putFile leaves no partial
    // file behind.
    void putFileStart(const char* path);
    void putFileContinue(const char* data, int length);
    void putFileData(FILE* in, long long length);
    // mode < 0 only closes the file.
    void putFileEnd(int mode, long long mtime);
    void putFile(FILE* in, const char* path, long long length, int mode, long long mtime);
    void mkdir(const char* path, int mode, long long mtime);
    void remove(const char* path);
    void linkFile(const char* target, const char* path);
    // Deletes the file of the last putFileStart again while it is still
    // open (closing it first) and takes it off the counters: it no longer counts as a file, and
    // its bytes no longer count in sizeInKBytes here or in the store.
    void discardCurrentFile();

    // Tracks.  Types "wav", "mp3", "ogg" are audio tracks converted while
    // they arrive (unless noConverter); "image" and "iso" are image tracks;
    // anything else is a data track (a directory).  A track that is a link
    // is never written through.
    void newTrack(const char* type, bool noConverter);
    void appendToTrack(FILE* in, long long length);
    void linkTrack(const char* target, const char* type);
    void closeAudioTrack();
    // Owned by the session; valid until the next call of either.
    File* firstTrack();
    File* nextTrack();

    const String& id() const { return id_; }
    const File& dir() const { return dir_; }
    int files() const { return files_; }
    int tracks() const { return tracks_; }
    int sizeInKBytes() const { return sizeInKBytes_; }
    int connectionNo() const { return connectionNo_; }
    Server* owner() const { return owner_; }
    int links() const { return links_; }
    const File& getCurrentFile() const { return currentFile; }
    File* getCurrentTrack() { return currentTrack ? &*currentTrack : nullptr; }

    static const char* const infoFileName;

private:
    void selectDataTrack();
    void checkNoLinks(const char* path);
    void checkRelative(const char* path);
    File dataPath(const char* path);
    void copy(const char* data, int length, int fd);
    void copyStream(FILE* in, int fd, long long remaining);
    void writeInfoFile();
    long long limitKBytes() const;

    Store* store;
    Server* owner_;
    int connectionNo_;
    String id_;
    File dir_;
    UniqueFd openFile;
    File currentFile{"."};
    std::optional<File> currentTrack;
    int currentTrackNo = 0;
    int files_ = 0;
    int tracks_ = 0;
    int sizeInKBytes_ = 0;
    int currentFileKBytes_ = 0;  // counted for the file of the last putFileStart
    int links_ = 0;
    std::unique_ptr<AudioToWAV> converter;
};

// Reads and throws away `length` bytes of `in` (fewer at its end).
void discardInput(FILE* in, long long length);

#endif
