#ifndef TARVEX_SERVER_BURNOPTIONS_H
#define TARVEX_SERVER_BURNOPTIONS_H

#include "core/String.h"

// The options a client sets for its next disc job.  One per connection (the
// handler's `options`); set by the option commands, read by the jobs.  Used
// only by its connection's thread.
//
// reset() gives every field its start value below except `protocol`, which
// only "setProtocol" changes; three defaults depend on it (protocol-1 clients
// get a closed CD with Joliet and Rock Ridge, later ones none of them).
struct BurnOptions {
    void reset();

    int protocol = 1;
    String acceptKey;   // at most 32 characters
    int blankTOC = 0;
    String bootImage;
    int burnOffline = 0;
    int closeCD = 1;  // the three protocol-dependent ones
    int copies = 1;
    int DAO = 0;
    int DVDVideo = 0;
    int format = 0;
    int HFS = 0;
    int hideContents = 0;
    int joliet = 1;
    int laserOff = 0;
    String medium;
    int overburn = 0;
    int rejectEmptyCD = 0;
    int rejectWithoutUserID = 0;
    int rockRidge = 1;
    int speed = 0;      // 0: the drive's default
    int verify = 0;
    String volumeID;    // at most 32 characters
    String userKey;     // at most 32 characters

    static const int maxKeyLength = 32;
};

#endif
