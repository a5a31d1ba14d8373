#ifndef TARVEX_AUDIO_AUDIOTOWAV_H
#define TARVEX_AUDIO_AUDIOTOWAV_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "audio/DecoderMessages.h"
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
// header (zeros until writeHeader overwrites them); `total` counts only the
// decoder's output.
//
// read() feeds the decoder's standard input and drains its standard output
// (and its standard error, into the log) in the calling thread, waiting for
// whichever pipe is ready, so a full pipe never blocks it.  It reads from
// `in` only the bytes announced by addInput, never more; when the decoder
// fails, the rest of the announced bytes are read and discarded before the
// failure is thrown, so the caller's stream stays in step:
//   - "unexpected end of converter": the decoder ended while input was still
//     pending, or it ended with a non-zero exit status (thrown once);
//   - "unexpected end of inStream": `in` ended before the announced bytes.
// A decoder that takes no input and gives no output for `timeoutSeconds` is
// terminated and counts as ended.  After a throw, read() may be called again
// to collect what is still buffered; it then returns 0 rather than throwing
// the same failure again (new input announced later is skipped and refused
// in the same way).
//
// ogg123 hands out a stream's own sample rate and channel count; for a
// Vorbis stream that is not 44100 Hz stereo, the converter reads the format
// from the identification header at the start of the upload and runs sox
// behind ogg123 to make CD audio of it.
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
    // Terminates the decoder and any resampler (SIGTERM, then waits for them;
    // SIGKILL after Process::terminateGraceSeconds) and deletes them.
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
    void writeHeader(int trackFd) const;  // the same on a descriptor (pwrite)

    int getState() const { return state; }
    long long getTotal() const { return total; }
    int getRemaining() const { return remaining; }
    Process* getDecoder() const { return decoder.get(); }

    // Seconds without any progress of the decoder before it is given up.
    static int timeoutSeconds;

    // The decoder command line of each converter, for the log and tests:
    // argument 0 is the program path from the configuration.
    static Process* newMP3Decoder();
    static Process* newOggDecoder();
    static Process* newWAVDecoder();

    // The state of the conversion; callers only read it.
    FILE* in = nullptr;               // not owned
    std::unique_ptr<Process> decoder;
    int remaining = 0;
    int inPos = 0;
    int inLen = 0;
    int outLen = headerSize;
    long long total = 0;  // 64 bits: a long track drained after a failure may pass 2 GiB
    char inBuf[bufferSize];
    char outBuf[bufferSize];
    int state = 0;  // 0 input may come, 1 input complete, 2 decoder input closed, 3 output ended

protected:
    // vorbisInput: the decoder passes the stream's own rate and channels on
    // (ogg123 cannot resample), so the converter reads them from the Vorbis
    // identification header and, when they are not CD audio, puts a sox
    // resampler behind the decoder.
    AudioToWAV(Process* decoder, bool vorbisInput);

private:
    static const int probeSize = 64;

    bool pull();
    bool push();
    void wait();
    void closeDecoderInput();
    void discardPending();
    void decoderEnded();
    void giveUp(const char* why);
    void decideFormat();
    void startResampler(int rate, int channels);

    UniqueFd toDecoder;    // write end of the decoder's standard input
    int fromDecoder = -1;  // standard output of the last stage (owned by its Process)
    std::unique_ptr<Process> resampler;  // null unless a Vorbis stream needs one
    DecoderMessages messages[2];         // standard error of decoder, resampler
    bool failed = false;        // a stage ended badly
    bool reported = false;      // ... and read() has thrown for it
    bool inputRefused = false;  // the decoder stopped reading before the end
    bool formatKnown = true;    // false until a Vorbis stream's format is read
    unsigned char probe[probeSize];
    int probeLen = 0;
};

class MP3ToWAV : public AudioToWAV {
public:
    MP3ToWAV() : AudioToWAV(newMP3Decoder()) {}
};

class OggToWAV : public AudioToWAV {
public:
    OggToWAV() : AudioToWAV(newOggDecoder(), true) {}
};

class WAVToWAV : public AudioToWAV {
public:
    WAVToWAV() : AudioToWAV(newWAVDecoder()) {}
};

#endif
