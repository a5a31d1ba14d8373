#ifndef TARVEX_CORE_LINEREADER_H
#define TARVEX_CORE_LINEREADER_H

// Splits the output of a child process into lines.  Line ends are LF, CR and
// backspace:
//
// - LF or CR ends a line; an LF directly after a line end is part of it, so
//   CR LF is one line end (and an empty line after an LF disappears).
// - A backspace hands out the text so far but moves the write position back
//   one character per backspace, so that a progress counter overwritten with
//   backspaces ("12%\b\b\b13%\n") comes out as "12%" and then "13%".
// - 4096 bytes without a line end, and the rest at the end of output, are a
//   line of their own.
//
// Reads a descriptor it does not own.  Used by one thread.
class LineReader {
public:
    static constexpr int kSize = 4096;

    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, valid until the next call, or null at the end of
    // output.  With timeoutSeconds > 0 a wait for more output that lasts
    // longer throws Exception* "timeout".
    const char* next(int timeoutSeconds);

    // True when next() would return a line without waiting for output.
    bool hasLine() const;

    int getFd() const { return fd; }

private:
    int fill(int timeoutSeconds);
    int find();
    void consume(int n);
    void append(int n);

    int fd;
    char buf[kSize];
    int len = 0;
    int scan = 0;
    bool eof = false;
    bool swallowLF = false;  // the last line end was the last byte read
    char line[kSize + 1];
    int lineLen = 0;
};

#endif
