#ifndef TARVEX_AUDIO_DECODERMESSAGES_H
#define TARVEX_AUDIO_DECODERMESSAGES_H

// Copies what a decoder writes to its standard error into the log (level 5,
// "S<pid> <line>"), without ever waiting: the pipe is read only when it has
// data, so a decoder that complains a lot cannot block on a full pipe.
//
// The descriptor is not owned (the Process keeps it); it is made
// non-blocking.  One thread at a time.
class DecoderMessages {
public:
    DecoderMessages() = default;
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;

    void attach(int descriptor, int pid);

    // Reads what is there now (a bounded amount), logging complete lines.
    void drain();
    // Drains until the end of the stream or until the deadline (seconds
    // since the epoch) has passed.
    void drainUntilEnd(long deadline);
    // Stops reading; a partial line is logged.
    void detach();

    // The descriptor to wait on, or -1 at the end of the stream.
    int fd() const { return fd_; }

private:
    void logLine();

    int fd_ = -1;
    int pid_ = 0;
    char line_[512];
    int len_ = 0;
};

#endif
