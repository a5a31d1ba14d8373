/*
 * Assigns a fresh object, carries protocol over and derives three defaults from it.
 */
#include "server/BurnOptions.h"

void BurnOptions::reset() {
    const int kept = protocol;
    *this = BurnOptions();
    protocol = kept;
    const int protocolOne = protocol == 1 ? 1 : 0;
    closeCD = protocolOne;
    joliet = protocolOne;
    rockRidge = protocolOne;
}
