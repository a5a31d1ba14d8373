/*
 * Assigns a fresh object, so the start values live only in the header.
 */
#include "server/MediumInfo.h"

void MediumInfo::reset() { *this = MediumInfo(); }
