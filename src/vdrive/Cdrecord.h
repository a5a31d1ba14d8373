// The CD recorder stand-in: its options and the pieces of output that the
// inspection commands and the write runs share.
#ifndef TARVEX_VDRIVE_CDRECORD_H
#define TARVEX_VDRIVE_CDRECORD_H

#include <string>
#include <vector>

#include "DriveStore.h"
#include "Tools.h"

namespace vdrive {

struct CdrecordOptions {
    std::string dev;
    bool scanbus = false, inq = false, scsiVerbose = false, atip = false, toc = false,
         msinfo = false, eject = false, load = false, dummy = false, multi = false, waiti = false,
         audio = false, pad = false, dao = false, overburn = false, isosize = false,
         version = false, help = false, burnproof = false;
    std::string blank;  // blanking mode, empty when not blanking
    int speed = 0;      // requested x speed, 0: the drive's best
    int gracetime = 9;
    long long tsize = -1;   // bytes of the track read from standard input
    long long padsize = 0;  // bytes of zeros after a data track
    long long fifo = 4 * 1024 * 1024;
    std::vector<std::string> tracks;
};

// Identification lines of an inquiry.
void printIdentity(const DriveState& s);
// The trace of one SCSI command: its CDB line, then success or sense data.
void printCdb(int opcode);
void printCmdOk();
void printSense(int key, int code, int qual, const std::string& text);
// TEST UNIT READY as the drive answers it now (the caller has applied the
// becoming-ready fault); returns true when the unit is ready.
bool printTestUnitReady(const DriveState& s, bool becomingReady);
// The medium section: sector size, ATIP, block counts (`writeBlocks` is
// the size of what is about to be written, 0 for an inspection).
void printMediumInfo(const DriveState& s, long writeBlocks);

// Makes the drive ready for a command that needs the medium: closes an
// open tray and saves the state, reports a missing medium (then false).
// Caller holds the lock.
bool prepareMedium(const DriveStore& store, DriveState& s);

int cdrecordWrite(const DriveStore& store, int n, const CdrecordOptions& o);
int cdrecordBlank(const DriveStore& store, int n, const CdrecordOptions& o);

// Tray handling shared by the tools: opening the tray takes the medium out
// and loads a blank one when auto-loading is on.  Caller holds the lock.
void openTray(const DriveStore& store, DriveState& s);

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_CDRECORD_H
