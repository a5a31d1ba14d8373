#include "server/Services.h"

#include "config/Config.h"
#include "server/Accounts.h"
#include "spool/Store.h"

void Services::clear() {
    // Writer queues: dropped here once the disc jobs exist.
    delete theStore;
    theStore = nullptr;
    theAccounts.clear();
}

void Services::rebuild() {
    clear();
    if (config.errorLevel >= 100) return;
    // Writer queues: rebuilt here (one empty queue per drive) once the disc
    // jobs exist.
    Store::rebuild();
    theAccounts.rebuild();
}
