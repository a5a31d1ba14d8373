#ifndef TARVEX_SERVER_MEDIUMINFO_H
#define TARVEX_SERVER_MEDIUMINFO_H

#include "core/String.h"

// What is known about the medium in the connection's writer.  One per
// connection (the handler's `medium`); filled by medium inspections and tool
// runs, read by the jobs and the activity logs.  Used only by its
// connection's thread.  Block counts are in sectors of sectorSize bytes.
struct MediumInfo {
    // Back to the start values below (when a writer has just been reserved).
    void reset();

    int state = -1;  // -1 not inspected yet; 1 blank
    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int sectorSize = 2048;
    int printSizeExtents = 0;
    int singleSession = 0;
    int erasable = 0;
    int imageKBytes = 0;
    int firstTrackIsData = 0;
    int lastSessionStart = -1;
    int nextWritableAddress = -1;
    int manufacturerIndex = -2;  // -1: no ATIP manufacturer
    String mediumType{"CD-R"};
    int speed = 1;               // never 0
};

#endif
