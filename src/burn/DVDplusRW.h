#ifndef TARVEX_BURN_DVDPLUSRW_H
#define TARVEX_BURN_DVDPLUSRW_H

#include "server/Server.h"

// The connection handler's DVD layer: medium types beyond CD-R and CD-RW
// are accepted only when DVD support is on and a configured drive writes
// them.  The DVD tool runs are added here by the disc-writing code.
class DVDplusRW : public Server {
public:
    explicit DVDplusRW(int fd);
    ~DVDplusRW() override;

    // Throws "<type> support disabled!" or "No <type> writer available!".
    void setMediumType(const char* type) override;

    // The DVD types the configured drives write, in drive order ("DVD-R ",
    // "DVD-RW ", "DVD+R ", "DVD+RW " per drive), without the last blank;
    // logged at level 5.  The caller owns the result.
    static String* getSupportedMedia();
};

#endif
