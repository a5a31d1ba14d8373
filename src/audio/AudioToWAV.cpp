#include "audio/AudioToWAV.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Process.h"

int AudioToWAV::timeoutSeconds = 300;

namespace {

void setNonBlocking(int fd) {
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// write() on a pipe whose reader is gone raises SIGPIPE, which would end a
// process that does not ignore it.  The signal is blocked for the call and a
// SIGPIPE raised by it is taken off the thread again; one that was pending
// before is left alone.
ssize_t writeNoSigpipe(int fd, const void* data, size_t length) {
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    ssize_t n;
    do {
        n = ::write(fd, data, length);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = saved;
    return n;
}

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

Process* newDecoder(const char* tool, const char* const* args) {
    std::unique_ptr<String> path(config.getProgramPath(tool));
    std::unique_ptr<Process> p(new Process(path->cString()));
    for (; *args != nullptr; ++args) p->addArg("%s", *args);
    return p.release();
}

}  // namespace

AudioToWAV::AudioToWAV(Process* p) : AudioToWAV(p, false) {}

AudioToWAV::AudioToWAV(Process* p, bool vorbisInput) : decoder(p) {
    memset(outBuf, 0, headerSize);
    if (!decoder) {
        state = 3;
        failed = true;
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw new Exception("pipe failed");
    toDecoder.reset(fds[1]);
    decoder->setStdin(fds[0]);
    decoder->logCommandLine();
    decoder->start(nullptr, true);
    fromDecoder = decoder->stdoutFd();
    messages[0].attach(decoder->stderrFd(), decoder->getPid());
    setNonBlocking(toDecoder.get());
    // A resampler may still take over the decoder's output, and it must
    // read it blocking; the descriptor's flags are shared with its copy.
    formatKnown = !vorbisInput;
    if (formatKnown) setNonBlocking(fromDecoder);
}

AudioToWAV::~AudioToWAV() {
    toDecoder.reset();
    if (decoder) decoder->terminate();
    if (resampler) resampler->terminate();
}

Process* AudioToWAV::newMP3Decoder() {
    static const char* const args[] = {"-q", "-r", "44100", "-s", "--stereo", "-", nullptr};
    return newDecoder("mpg123", args);
}

Process* AudioToWAV::newOggDecoder() {
    static const char* const args[] = {"-d", "raw", "-f", "-", "-q", "-", nullptr};
    return newDecoder("ogg123", args);
}

// sox 14 knows the sample size as "-b 16" only ("-w" makes it print its usage
// to standard output, which would end up in the track).  The output encoding
// is named because sox otherwise keeps the input's, and an 8-bit WAV
// (unsigned) would become unsigned 16-bit samples.
Process* AudioToWAV::newWAVDecoder() {
    static const char* const args[] = {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b",
                                       "16", "-e", "signed-integer", "-c", "2", "-", nullptr};
    return newDecoder("sox", args);
}

namespace {

Process* newResampler(int rate, int channels) {
    std::unique_ptr<String> path(config.getProgramPath("sox"));
    std::unique_ptr<Process> p(new Process(path->cString()));
    p->addArg("%s", "-t");
    p->addArg("%s", ".raw");
    p->addArg("%s", "-r");
    p->addArg("%d", rate);
    p->addArg("%s", "-c");
    p->addArg("%d", channels);
    static const char* const rest[] = {"-b", "16", "-e", "signed-integer", "-", "-t", ".raw",
                                       "-r", "44100", "-b", "16", "-e", "signed-integer",
                                       "-c", "2", "-", nullptr};
    for (const char* const* a = rest; *a != nullptr; ++a) p->addArg("%s", *a);
    return p.release();
}

}  // namespace

AudioToWAV* AudioToWAV::forType(const char* type) {
    if (type == nullptr) return nullptr;
    if (strcasecmp(type, "mp3") == 0) return new MP3ToWAV();
    if (strcasecmp(type, "ogg") == 0) return new OggToWAV();
    if (strcasecmp(type, "wav") == 0) return new WAVToWAV();
    return nullptr;
}

int AudioToWAV::read(char** chunk) {
    *chunk = outBuf;
    for (;;) {
        messages[0].drain();
        messages[1].drain();
        bool progress = pull();
        if (state == 3) {
            if (remaining > 0 || inPos < inLen || inputRefused) {
                discardPending();
                reported = true;
                throw new Exception("unexpected end of converter");
            }
            if (failed && !reported) {
                reported = true;
                throw new Exception("unexpected end of converter");
            }
            int n = outLen;
            outLen = 0;
            return n;
        }
        if (outLen == bufferSize) {
            outLen = 0;
            return bufferSize;
        }
        if (remaining <= 0) {
            if (state == 0) return 0;
            if (state == 1 && inPos == inLen) {
                if (!formatKnown) decideFormat();
                closeDecoderInput();
                state = 2;
                progress = true;
            }
        }
        if (state < 2 && push()) progress = true;
        if (!progress) wait();
    }
}

// Reads what the last stage has written, without waiting.  True when
// something happened (data or the end of the output).
bool AudioToWAV::pull() {
    // A read of 0 bytes would look like the end of the output.
    if (state == 3 || !formatKnown || outLen == bufferSize) return false;
    ssize_t n;
    do {
        n = ::read(fromDecoder, outBuf + outLen, bufferSize - outLen);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        outLen += static_cast<int>(n);
        total += n;
        return true;
    }
    if (n < 0 && errno == EAGAIN) return false;
    if (n < 0) theLog.log(1, String::tmp.append("AudioToWAV::read: ")->append(strerror(errno)));
    decoderEnded();
    return true;
}

// Passes input on to the decoder, refilling inBuf from `in` when it has all
// been taken.  True when bytes moved.
bool AudioToWAV::push() {
    if (!toDecoder.valid()) return false;
    bool progress = false;
    if (inPos == inLen) {
        if (remaining <= 0) return false;
        size_t n = 0;
        if (in != nullptr) {
            size_t want = remaining < bufferSize ? static_cast<size_t>(remaining) : bufferSize;
            n = fread(inBuf, 1, want, in);
        }
        if (n == 0) {
            remaining = 0;
            throw new Exception("unexpected end of inStream");
        }
        inPos = 0;
        inLen = static_cast<int>(n);
        remaining -= static_cast<int>(n);
        progress = true;
        if (!formatKnown) {
            int k = std::min(inLen, probeSize - probeLen);
            memcpy(probe + probeLen, inBuf, k);
            probeLen += k;
            if (probeLen == probeSize) decideFormat();
        }
    }
    ssize_t w = writeNoSigpipe(toDecoder.get(), inBuf + inPos, inLen - inPos);
    if (w > 0) {
        inPos += static_cast<int>(w);
        return true;
    }
    if (w < 0 && errno == EAGAIN) return progress;
    // The decoder no longer reads: what it did not take is lost, and the
    // end of its output will tell the rest.
    toDecoder.reset();
    inPos = inLen;
    inputRefused = true;
    if (!formatKnown) decideFormat();
    return true;
}

void AudioToWAV::closeDecoderInput() { toDecoder.reset(); }

// Blocks until one of the pipes is ready.  A decoder that shows no sign of
// life for timeoutSeconds is given up.
void AudioToWAV::wait() {
    if (!formatKnown) decideFormat();
    if (state == 3) return;
    struct pollfd fds[4];
    int n = 0;
    if (fromDecoder >= 0) fds[n++] = {fromDecoder, POLLIN, 0};
    if (toDecoder.valid() && inPos < inLen) fds[n++] = {toDecoder.get(), POLLOUT, 0};
    for (const DecoderMessages& m : messages)
        if (m.fd() >= 0) fds[n++] = {m.fd(), POLLIN, 0};
    if (n == 0) {
        decoderEnded();
        return;
    }
    int r;
    do {
        r = poll(fds, n, timeoutSeconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        giveUp(strerror(errno));
    } else if (r == 0) {
        giveUp("timeout");
    }
}

void AudioToWAV::giveUp(const char* why) {
    theLog.log(1, String::tmp.append("AudioToWAV::read: decoder ")
                      ->append(decoder->getArg(0))
                      ->append(": ")
                      ->append(why));
    decoder->terminate();
    if (resampler) resampler->terminate();
    failed = true;
    decoderEnded();
}

// Called once the first bytes of a Vorbis stream have been seen (or the
// input ended before): before any of the decoder's output is read.
void AudioToWAV::decideFormat() {
    formatKnown = true;
    int rate = 44100;
    int channels = 2;
    int at = probeLen > 26 ? 27 + probe[26] : probeSize;  // after the segment table
    if (at + 16 <= probeLen && memcmp(probe + at, "\x01vorbis", 7) == 0) {
        const unsigned char* h = probe + at + 7;
        uint32_t version = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
        uint32_t r = h[5] | h[6] << 8 | h[7] << 16 | static_cast<uint32_t>(h[8]) << 24;
        if (version == 0 && h[4] > 0 && r > 0 && r <= 1000000) {
            channels = h[4];
            rate = static_cast<int>(r);
        }
    }
    if (state == 3 || (rate == 44100 && channels == 2)) {
        setNonBlocking(fromDecoder);
        return;
    }
    startResampler(rate, channels);
}

void AudioToWAV::startResampler(int rate, int channels) {
    try {
        resampler.reset(newResampler(rate, channels));
        int copy = fcntl(decoder->stdoutFd(), F_DUPFD_CLOEXEC, 3);
        if (copy < 0) throw new Exception("pipe failed");
        resampler->setStdin(copy);
        resampler->logCommandLine();
        resampler->start(nullptr, true);
    } catch (Exception* e) {
        ExceptionPtr hold(e);
        giveUp(e->cString());
        return;
    }
    fromDecoder = resampler->stdoutFd();
    setNonBlocking(fromDecoder);
    messages[1].attach(resampler->stderrFd(), resampler->getPid());
}

// The output has ended: collect the messages and exit status of each stage.
void AudioToWAV::decoderEnded() {
    state = 3;
    fromDecoder = -1;
    toDecoder.reset();
    if (!decoder) return;
    long deadline = static_cast<long>(time(nullptr)) + timeoutSeconds;
    if (resampler) {
        messages[1].drainUntilEnd(deadline);
        int r = resampler->getResult();
        if (r != 0) {
            failed = true;
            theLog.log(1, String::tmp.append("AudioToWAV::read: resampler ended with ")->append(r));
            // The decoder may be stuck writing to a pipe nobody reads.
            decoder->terminate();
        }
    }
    messages[0].drainUntilEnd(deadline);
    int result = decoder->getResult();
    if (result != 0 && !failed) {
        failed = true;
        theLog.log(1, String::tmp.append("AudioToWAV::read: decoder ")
                          ->append(decoder->getArg(0))
                          ->append(" ended with ")
                          ->append(result));
    }
}

// Skips the announced input the decoder will never see, so that the caller's
// stream is positioned after it.
void AudioToWAV::discardPending() {
    char scratch[bufferSize];
    while (remaining > 0 && in != nullptr) {
        size_t want = remaining < bufferSize ? static_cast<size_t>(remaining) : bufferSize;
        size_t n = fread(scratch, 1, want, in);
        if (n == 0) break;
        remaining -= static_cast<int>(n);
    }
    remaining = 0;
    inPos = inLen = 0;
    inputRefused = false;
}

void AudioToWAV::header(unsigned char out[headerSize]) const {
    // The RIFF sizes are 32 bits; a longer track cannot be described.
    header(out, static_cast<uint32_t>(std::min<long long>(total, UINT32_MAX - 36)));
}

void AudioToWAV::header(unsigned char out[headerSize], uint32_t dataBytes) {
    memcpy(out, "RIFF", 4);
    put32(out + 4, dataBytes + 36);
    memcpy(out + 8, "WAVE", 4);
    memcpy(out + 12, "fmt ", 4);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, 2);
    put32(out + 24, 44100);
    put32(out + 28, 176400);
    put16(out + 32, 4);
    put16(out + 34, 16);
    memcpy(out + 36, "data", 4);
    put32(out + 40, dataBytes);
}

void AudioToWAV::writeHeader(FILE* trackFile) const {
    unsigned char h[headerSize];
    header(h);
    if (fflush(trackFile) != 0 || fseek(trackFile, 0, SEEK_SET) != 0 ||
        fwrite(h, 1, headerSize, trackFile) != headerSize || fflush(trackFile) != 0 ||
        fseek(trackFile, 0, SEEK_END) != 0)
        throw new Exception("cannot write WAV header");
}

void AudioToWAV::writeHeader(int trackFd) const {
    unsigned char h[headerSize];
    header(h);
    ssize_t n;
    do {
        n = pwrite(trackFd, h, headerSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n != headerSize) throw new Exception("cannot write WAV header");
}
