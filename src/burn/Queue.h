#ifndef TARVEX_BURN_QUEUE_H
#define TARVEX_BURN_QUEUE_H

// The queue lives with the store, its first user, so that programs using
// only the spool need not link the disc-writing code; WriterQueues derives
// from it.
#include "spool/Queue.h"

#endif
