#ifndef TARVEX_CORE_PRINTWRITER_H
#define TARVEX_CORE_PRINTWRITER_H

#include "core/String.h"
#include "core/StringBuffer.h"

// Writes to a private duplicate of a descriptor, waiting at most 60 seconds
// for the peer to accept more data (then throws Exception* "timeout").
// Write errors are traced under "PrintWriter::write" and the rest dropped.
// Owns its descriptor; moving hands it over.
class PrintWriter {
public:
    explicit PrintWriter(int descriptor);
    PrintWriter(PrintWriter&& other) noexcept;
    // A moved-from writer holds -1 and closes nothing.
    PrintWriter& operator=(PrintWriter&& other) noexcept;
    PrintWriter(const PrintWriter&) = delete;
    PrintWriter& operator=(const PrintWriter&) = delete;
    ~PrintWriter();

    void write(const char* data, int offset, int length);
    void print(const char* text);
    void print(const String& text);
    void print(const StringBuffer& text);
    void close();

    int getFd() const { return fd; }

    // Seconds to wait for the peer; only tests shorten it.
    static int timeoutSeconds;

private:
    long sendSome(const char* data, int length);

    int fd = -1;
    bool notSocket = false;
};

#endif
