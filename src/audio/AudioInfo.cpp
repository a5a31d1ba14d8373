/*
 * Works out the format and playing time of MP3, Ogg Vorbis and WAV files from their header fields,
 * without decoding any audio. Each inspector opens the path through openForReading, fills a plain
 * result struct and returns it by value; the struct's own methods then derive playing time and
 * sample size by integer division. playingTimeOf picks the inspector from the end of the name,
 * while isCDReadyWAV turns a failed inspection into false. Failures leave as a heap-allocated
 * Exception*, so whoever catches one has to delete it.
 */
#include "audio/AudioInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Exception.h"

namespace {

// As the deleter of FilePtr it closes the stream on every way out of an inspector, including the
// throws in the middle of parsing.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Only regular files: opening a FIFO (say "x.mp3" in the export directory)
// would block the connection until someone writes to it.
FilePtr openForReading(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    FILE* f = nullptr;
    // O_NONBLOCK lets the open of a FIFO return at once so that fstat can reject it; setting the
    // flags to 0 afterwards restores ordinary blocking reads.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        f = fdopen(fd, "rb");
    if (f == nullptr) {
        // Until fdopen succeeds the descriptor belongs to this function; after that, fclose closes
        // it along with the stream.
        if (fd >= 0) close(fd);
        throw new Exception("Cannot open %s", path);
    }
    return FilePtr(f);
}

// A failed stat gives 0, which makes headerEndOfID3v2 fall back to scanning from the start and
// MP3Info::playingTime return 0.
long long sizeOf(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return st.st_size;
}

uint32_t le32(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit after a shift by 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int le16(const unsigned char* p) { return p[0] | p[1] << 8; }

// Bit rates in kbit/s by [version 1 or 2][layer 1..3][index]; index 0 is free
// format, 15 is invalid (the scan skips it).
const int bitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// An ID3v2 tag may hold pictures and other binary data in which a frame
// sync pattern can appear by chance, so it is skipped by its stated size
// rather than scanned.  Returns the offset after the tag, 0 without one.
long headerEndOfID3v2(FILE* f, long long fileSize) {
    unsigned char h[10];
    if (fread(h, 1, sizeof h, f) != sizeof h || memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF ||
        h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
        rewind(f);
        return 0;
    }
    // The size has 7 bits per byte, which is why a set high bit was rejected above. Size bytes 0,
    // 0, 2, 1 give 2 * 128 + 1 = 257, so without a footer the tag ends at offset 267.
    long size = (static_cast<long>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    long end = 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);  // footer present
    // A tag claiming more than the file holds is damaged: scan it instead.
    if (end >= fileSize || fseek(f, end, SEEK_SET) != 0) {
        rewind(f);
        return 0;
    }
    return end;
}

}  // namespace

int MP3Info::playingTime() const {
    // The whole file size is divided, tags included, and the first frame's bit rate stands for all
    // frames, so this is an estimate when the rate varies. At 128 kbit/s, 4800000 bytes / 16000
    // give 300 seconds.
    return bytesPerSecond > 0 ? static_cast<int>(fileSize / bytesPerSecond) : 0;
}

int OggInfo::playingTime() const {
    return sampleRate > 0 ? static_cast<int>(granulePosition / sampleRate) : 0;
}

int WAVInfo::bitsPerSample() const { return channels > 0 ? blockAlign * 8 / channels : 0; }

int WAVInfo::playingTime() const {
    // The division is unsigned so that a dataSize above 2 GiB keeps its value; the test before it
    // keeps out zero and negative rates.
    return bytesPerSecond > 0 ? static_cast<int>(dataSize / static_cast<uint32_t>(bytesPerSecond))
                              : 0;
}

bool WAVInfo::isCDReady() const {
    return channels == 2 && bitsPerSample() == 16 && sampleRate == 44100;
}

MP3Info inspectMP3(const char* path) {
    FilePtr file = openForReading(path);
    FILE* f = file.get();
    MP3Info info;
    long offset = headerEndOfID3v2(f, sizeOf(path));
    int c = getc(f);
    // At the top of each pass c is the byte at position offset in the file, so every branch must
    // advance both together.
    for (;;) {
        if (c == EOF) throw new Exception("is not a MP3");
        if (c != 0xFF) {
            ++offset;
            c = getc(f);
            continue;
        }
        int b2 = getc(f);
        if (b2 == EOF) throw new Exception("is not a MP3");
        if (b2 < 0xF0) {
            // b2 may itself start the next candidate.
            ++offset;
            c = b2;
            continue;
        }
        int b3 = getc(f);
        if (b3 == EOF) throw new Exception("is not a MP3");
        // A high nibble of 15 is no valid bit rate. Rejecting it here also keeps index within the
        // 15 columns of bitRates. Since b3 may be the 0xFF of a real header, it becomes the next
        // candidate, two bytes on.
        if (b3 >= 0xF0) {
            offset += 2;
            c = b3;
            continue;
        }
        int b4 = getc(f);
        if (b4 == EOF) throw new Exception("is not a MP3");

        info.headerOffset = offset;
        info.version = (b2 & 0x08) != 0 ? 1 : 2;
        static const int layers[4] = {0, 3, 2, 1};
        // The layer bits count backwards. For the header bytes FF FB 90, FB has bit 0x08 set,
        // giving version 1, and layer bits 01, giving layer 3; 90 then selects index 9, 128
        // kbit/s, and 44100 Hz.
        info.layer = layers[(b2 >> 1) & 3];
        int index = b3 >> 4;
        if (info.layer == 0 || index == 0) {
            info.bitRate = 1;  // reserved layer or free format: no table entry
        } else {
            info.bitRate = bitRates[info.version - 1][info.layer - 1][index];
        }
        static const int rates[2][4] = {{44100, 48000, 32000, -1}, {22050, 24000, 16000, -1}};
        info.sampleRate = rates[info.version - 1][(b3 >> 2) & 3];
        // Channel mode 3 is mono; the other three modes all carry two channels.
        info.channels = (b4 >> 6) == 3 ? 1 : 2;
        info.bytesPerSecond = info.bitRate * 125;
        info.fileSize = sizeOf(path);
        return info;
    }
}

OggInfo inspectOgg(const char* path) {
    FilePtr file = openForReading(path);
    FILE* f = file.get();
    OggInfo info;
    info.fileSize = sizeOf(path);

    static const unsigned char ident[7] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
    size_t matched = 0;
    while (matched < sizeof ident) {
        int c = getc(f);
        if (c == EOF) throw new Exception("no Vorbis identification header");
        if (c == ident[matched]) {
            ++matched;
        } else {
            // The pattern has no repeated prefix, so only its first byte can
            // restart a match.
            matched = c == ident[0] ? 1 : 0;
        }
    }
    unsigned char h[9];
    if (fread(h, 1, 4, f) != 4) throw new Exception("Unexpected end of input stream");
    info.vorbisVersion = le32(h);
    if (info.vorbisVersion > 0)
        throw new Exception("unknown vorbis_version %u", info.vorbisVersion);
    if (fread(h, 1, 5, f) != 5) throw new Exception("Unexpected end of input stream");
    info.channels = h[0];
    info.sampleRate = static_cast<int>(le32(h + 1));

    long headerEnd = ftell(f);
    // The last page lies near the end, so a large file is read only from there: 20000 bytes are
    // scanned from offset 3616. A shorter file is scanned from just after the fields read above.
    long start = info.fileSize >= 16384 ? static_cast<long>(info.fileSize - 16384) : headerEnd;
    if (fseek(f, start, SEEK_SET) != 0) throw new Exception("Unexpected end of input stream");
    info.scanStart = start;

    std::vector<unsigned char> tail;
    unsigned char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) tail.insert(tail.end(), block, block + n);

    // Capture pattern, version 0, header type, 64-bit granule position.
    const size_t pageHead = 14;
    // The bound guarantees 14 readable bytes at p, enough for both halves of the granule position,
    // and also ends the loop at once for an empty tail.
    for (size_t i = 0; i + pageHead <= tail.size();) {
        const unsigned char* p = tail.data() + i;
        if (memcmp(p, "OggS", 4) != 0 || p[4] != 0) {
            ++i;
            continue;
        }
        // Bit 0x02 marks the first page of a stream and 0x04 the last. Each match overwrites the
        // one before, so the page nearest the end of the file decides.
        if ((p[5] & 0x06) != 0) {
            uint64_t g = le32(p + 6) | static_cast<uint64_t>(le32(p + 10)) << 32;
            info.granulePosition = static_cast<int64_t>(g);
        }
        i += pageHead;
    }
    return info;
}

WAVInfo inspectWAV(const char* path) {
    FilePtr file = openForReading(path);
    unsigned char h[44];
    if (fread(h, 1, sizeof h, file.get()) != sizeof h || memcmp(h, "RIFF", 4) != 0 ||
        memcmp(h + 8, "WAVE", 4) != 0)
        throw new Exception("is not a WAV");
    WAVInfo info;
    info.formatTag = le16(h + 20);
    if (info.formatTag != 1) throw new Exception("has an invalid format");
    info.channels = le16(h + 22);
    info.sampleRate = static_cast<int>(le32(h + 24));
    info.bytesPerSecond = static_cast<int>(le32(h + 28));
    info.blockAlign = le16(h + 32);
    info.dataSize = le32(h + 40);
    return info;
}

bool isCDReadyWAV(const char* path) {
    try {
        return inspectWAV(path).isCDReady();
    } catch (Exception* e) {
        // Exceptions are thrown by pointer, so the one swallowed here has to be freed here.
        delete e;
        return false;
    }
}

int playingTimeOf(const char* path) {
    size_t len = strlen(path);
    // Names shorter than four characters get an empty suffix, which matches none of the endings
    // and so leads to -1.
    const char* suffix = len >= 4 ? path + len - 4 : "";
    if (strcmp(suffix, ".mp3") == 0 || strcmp(suffix, ".MP3") == 0)
        return inspectMP3(path).playingTime();
    if (strcmp(suffix, ".ogg") == 0 || strcmp(suffix, ".OGG") == 0)
        return inspectOgg(path).playingTime();
    if (strcmp(suffix, ".wav") == 0 || strcmp(suffix, ".WAV") == 0)
        return inspectWAV(path).playingTime();
    return -1;
}
