#ifndef TARVEX_SERVER_WRITERSTATUS_H
#define TARVEX_SERVER_WRITERSTATUS_H

#include <ctime>

#include "config/Config.h"

class Server;

// Who uses a drive and how far its current activity has got; one entry per
// drive of the writer table, by drive index.  An entry is written without a
// lock by the one connection that holds the drive and read without a lock by
// the status page and the store, which may see a value a moment old.
struct WriterStatus {
    enum Activity {
        idle = 0,
        reserved = 1,
        blanking = 2,
        makingImage = 3,
        writing = 4,
        fixating = 5,
        verifying = 6,
        copySource = 7,
    };

    int fifo = 100;  // fill of the writer's buffer in percent
    Server* owner = nullptr;
    int activity = idle;
    int percent = 0;  // 0..100
    time_t reservedUntil = 0;
};

extern WriterStatus writerStatus[Config::maxWriters];

#endif
