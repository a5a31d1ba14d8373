#ifndef TARVEX_CORE_INPUTSTREAM_H
#define TARVEX_CORE_INPUTSTREAM_H

#include <cstdio>
#include <memory>

// Buffered byte reader on a descriptor it does not own, with a mark for
// look-ahead:
//
//     in->mark(1);
//     int c = in->read();
//     in->reset();          // c will be read again
//
// The buffer starts at the capacity given (4096 for a Socket) and grows only
// when a mark asks for more than it can keep: mark(n) makes it at least
// n + 1024 bytes.  Used by one thread at a time; no lock.
class InputStream {
public:
    explicit InputStream(int fd, int capacity = 4096);
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream();  // frees the buffer; the descriptor stays open

    // The next byte as 0..255; -1 at end of stream, on a read error, and
    // (only with a read timeout set) when nothing arrived in time.
    int read();

    // Remembers the current position so that up to readLimit further bytes
    // can be read again after reset().
    void mark(int readLimit);

    // Goes back to the mark and returns the number of bytes read since it.
    // When more than readLimit bytes were read, the mark lapses instead: the
    // position stays and the count is still returned.  0 without a mark.
    int reset();

    // 1 when a byte can be read without waiting (buffered, or the descriptor
    // became readable within the time, or the wait failed), 0 on timeout.
    int available(int milliseconds);

    // Optional limit for a single wait inside read(); 0 (the default) waits
    // for ever.  Lets a reader bound the time a silent peer can hold it.
    void setReadTimeout(int milliseconds) { readTimeoutMs = milliseconds; }

    int getFd() const { return fd; }

private:
    int fd;
    std::unique_ptr<unsigned char[]> buf;
    int capacity;
    int count = 0;
    int pos = 0;
    int markPos = -1;
    int markLimit = 0;
    int readTimeoutMs = 0;
};

// Waits until the descriptor of a stdio stream is readable, at most `seconds`
// seconds; a wait interrupted by a signal goes on with the remaining time.
// Returns > 0 when readable, 0 on timeout, -1 on an error.  Only the
// descriptor is examined: input already held in the stream's own buffer does
// not count.
int waitForInput(FILE* stream, int seconds);

// Waits until fd is readable, at most `milliseconds` (negative: no limit),
// going on with the remaining time after a signal.  Same results as
// waitForInput.
int waitReadable(int fd, int milliseconds);

#endif
