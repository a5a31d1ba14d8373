#include "server/MediumInfo.h"

void MediumInfo::reset() {
    state = -1;
    blocksTotal = 0;
    blocksCurrent = 0;
    blocksRemaining = 0;
    sectorSize = 2048;
    printSizeExtents = 0;
    singleSession = 0;
    erasable = 0;
    imageKBytes = 0;
    firstTrackIsData = 0;
    lastSessionStart = -1;
    nextWritableAddress = -1;
    manufacturerIndex = -2;
    mediumType.assign("CD-R");
    speed = 1;
}
