#ifndef TARVEX_AUDIO_AUDIOINFO_H
#define TARVEX_AUDIO_AUDIOINFO_H

#include <cstdint>

// Readers of the format and playing time of audio files on the server, for
// listings and for deciding whether a linked WAV file can go onto a CD
// unchanged.  Each opens the file for reading and closes it again; a file
// that cannot be opened throws Exception* "Cannot open " + path.

struct MP3Info {
    int channels = 0;
    int sampleRate = 0;      // -1 for the reserved value
    int bytesPerSecond = 0;  // bit rate in kbit/s * 125
    long long fileSize = 0;  // 0 when it cannot be read
    long long headerOffset = 0;  // offset of the frame header found
    int version = 0;         // MPEG version 1 or 2
    int layer = 0;           // 1, 2, 3; 0 for the reserved value
    int bitRate = 0;         // kbit/s; free format counts as 1

    // Whole seconds: fileSize / bytesPerSecond, 0 when that is 0.
    int playingTime() const;
};

struct OggInfo {
    int channels = 0;
    int sampleRate = 0;
    long long fileSize = 0;
    long long scanStart = 0;      // where the search for the last page began
    int64_t granulePosition = 0;  // total samples; 0 when no page was found
    uint32_t vorbisVersion = 0;

    // Whole seconds: granulePosition / sampleRate, 0 when the rate is 0.
    int playingTime() const;
};

struct WAVInfo {
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bytesPerSecond = 0;
    int blockAlign = 0;
    uint32_t dataSize = 0;

    // blockAlign * 8 / channels; 0 without channels.
    int bitsPerSample() const;
    // Whole seconds: dataSize / bytesPerSecond, 0 when that is 0.
    int playingTime() const;
    // 2 channels, 16 bits per sample, 44100 samples per second.
    bool isCDReady() const;
};

// The first MPEG audio frame header, found after an ID3v2 tag at the start
// and otherwise by scanning for 0xFF followed by a byte of 0xF0 or above.
// Throws "is not a MP3".
MP3Info inspectMP3(const char* path);

// The Vorbis identification header and the granule position of the last
// beginning- or end-of-stream page in the last 16384 bytes.  Throws
// "no Vorbis identification header", "unknown vorbis_version <n>",
// "Unexpected end of input stream".
OggInfo inspectOgg(const char* path);

// The canonical 44-byte header.  Throws "is not a WAV" and
// "has an invalid format" (format tag other than 1, PCM).
WAVInfo inspectWAV(const char* path);

// True when path is a WAV file that needs no conversion; any failure of the
// inspection gives false.
bool isCDReadyWAV(const char* path);

// Playing time in whole seconds by the end of the name (".mp3"/".MP3",
// ".ogg"/".OGG", ".wav"/".WAV"), or -1 for other names.  Inspection
// failures throw as above.
int playingTimeOf(const char* path);

#endif
