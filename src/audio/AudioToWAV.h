#ifndef TARVEX_AUDIO_AUDIOTOWAV_H
#define TARVEX_AUDIO_AUDIOTOWAV_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/UniqueFd.h"

class Process;

// Turns an audio upload into a CD audio track (16-bit stereo PCM, 44100 Hz)
// while the data arrives, by piping it through an external decoder.
//
// Constructing a converter starts its decoder; the subclasses MP3ToWAV,
// OggToWAV and WAVToWAV differ only in the decoder they start (mpg123, ogg123,
// sox, paths from the configuration).  forType() picks one by track type.
//
// Use, by the owner of the track file:
//
//     AudioToWAV* c = AudioToWAV::forType("mp3");   // decoder running
//     // for every piece of the upload:
//     c->setInput(in); c->addInput(length);
//     while ((n = c->read(&chunk)) > 0) append(chunk, n);
//     // when the track ends:
//     c->endOfInput();
//     while ((n = c->read(&chunk)) > 0) append(chunk, n);
//     c->writeHeader(trackFile);  // or c->header(buf) and write 44 bytes
//     delete c;                   // terminates and reaps the decoder
//
// The first chunk handed out starts with the 44 bytes reserved for the WAV
// header (their content is garbage until writeHeader overwrites them);
// `total` counts only the decoder's output.
//
// read() feeds the decoder's standard input and drains its standard output
// (and its standard error, into the log) in the calling thread, waiting for
// whichever pipe is ready, so a full pipe never blocks it.  It reads from
// `in` only the bytes announced by addInput, never more; when the decoder
// fails, the rest of the announced bytes are read and discarded before the
// failure is thrown, so the caller's stream stays in step:
//   - "unexpected end of converter": the decoder ended while input was still
//     pending, or it ended with a non-zero exit status (thrown once);
//   - "unexpected end of inStream": `in` ended before the announced bytes;
//   - "converter timeout": the decoder took no input and gave no output for
//     `timeoutSeconds` (it is killed).
// After a throw, read() may be called again to collect what is still
// buffered; it then returns 0 rather than throwing the same failure again.
//
// One thread at a time; `in` is not owned and must stay open while read()
// may use it.
class AudioToWAV {
public:
    static const int bufferSize = 4096;
    static const int headerSize = 44;

    // Takes over `decoder`, armed with its arguments but not yet started, and
    // starts it with standard error kept apart (null: a decoder that cannot
    // run; read() then reports "unexpected end of converter").  Throws the
    // start failures of Process ("fork failed", ...) and "pipe failed".
    explicit AudioToWAV(Process* decoder);
    // Terminates the decoder (SIGTERM, then waits for it) and deletes it.
    virtual ~AudioToWAV();

    AudioToWAV(const AudioToWAV&) = delete;
    AudioToWAV& operator=(const AudioToWAV&) = delete;

    // A converter with its decoder started for the track type "mp3", "ogg"
    // or "wav" (any case); null for every other type.  The caller owns it.
    static AudioToWAV* forType(const char* type);

    void setInput(FILE* stream) { in = stream; }
    void addInput(int n) { remaining += n; }
    void endOfInput() { if (state < 1) state = 1; }

    // Length of the next output chunk, with *chunk pointing into outBuf
    // (valid until the next call), or 0 when nothing more is to be had now.
    // Chunks are bufferSize bytes except the last one of the track.
    int read(char** chunk);
    int read(const char** chunk) { char* c = nullptr; int n = read(&c); *chunk = c; return n; }
    int read(char*& chunk) { return read(&chunk); }
    int read(const char*& chunk) { return read(&chunk); }

    // The 44-byte WAV header for `total` bytes of 16-bit stereo 44100 Hz PCM.
    void header(unsigned char out[headerSize]) const;
    static void header(unsigned char out[headerSize], uint32_t dataBytes);
    // Writes header() at offset 0 of the track file and flushes it; the
    // stream's position is left at its end.  Throws "cannot write WAV header".
    void writeHeader(FILE* trackFile) const;

    int getState() const { return state; }
    int getTotal() const { return total; }
    int getRemaining() const { return remaining; }
    Process* getDecoder() const { return decoder.get(); }

    // Seconds without any progress of the decoder before it is given up.
    static int timeoutSeconds;

    // The decoder command line of each converter, for the log and tests:
    // argument 0 is the program path from the configuration.
    static Process* newMP3Decoder();
    static Process* newOggDecoder();
    static Process* newWAVDecoder();

protected:
    FILE* in = nullptr;               // not owned
    std::unique_ptr<Process> decoder;
    int remaining = 0;
    int inPos = 0;
    int inLen = 0;
    int outLen = headerSize;
    int total = 0;
    char inBuf[bufferSize];
    char outBuf[bufferSize];
    int state = 0;  // 0 input may come, 1 input complete, 2 decoder input closed, 3 output ended

private:
    void wait();
    bool pull();
    bool push();
    void drainStderr();
    void closeDecoderInput();
    void discardPending();
    void decoderEnded();

    UniqueFd toDecoder;    // write end of the decoder's standard input
    int fromDecoder = -1;  // the decoder's standard output (owned by decoder)
    int errFromDecoder = -1;  // its standard error (owned by decoder)
    bool failed = false;   // the decoder's exit status was bad (reported once)
    bool reported = false;
    char errLine[512];
    int errLen = 0;
};

class MP3ToWAV : public AudioToWAV {
public:
    MP3ToWAV() : AudioToWAV(newMP3Decoder()) {}
};

class OggToWAV : public AudioToWAV {
public:
    OggToWAV() : AudioToWAV(newOggDecoder()) {}
};

class WAVToWAV : public AudioToWAV {
public:
    WAVToWAV() : AudioToWAV(newWAVDecoder()) {}
};

#endif
