// Waiting in a queue for a service (a spool slot, a drive) while the client
// may cancel.
#include <unistd.h>

#include "burn/Queue.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "server/Server.h"

// Polls the rank of `key` until it is at most `limit`; a key already there returns 0 without a
// pause or a hint. With burnOffline set the client's input is not looked at, so the wait cannot be
// cancelled.
int Server::waitForService(Queue* queue, int limit, int key) {
    theLog.log(2, String::tmp.append("Server::waitForService ")->append(limit));
    int rank = queue->getRank(key);
    int reported = -1;
    while (rank > limit) {
        // Reports only when the rank improves: with limit 1, ranks 4, 4, 3 send "rank 3" and then
        // "rank 2".
        if (reported < 0 || rank < reported) {
            theLog.note("Server::waitForService until %d now %d", limit + 1, rank + 1);
            toClientf("HINT", "rank %d", rank - limit);
            reported = rank;
        }
        int cancelled = 0;
        if (options.burnOffline) {
            sleep(1);
        } else {
            int hasInput = inStream != nullptr ? waitForInput(inStream, 1) : 0;
            cancelled = filterCancel(hasInput > 0 ? hasInput : 0);
            sleep(1);
        }
        rank = queue->getRank(key);
        // A cancel wins even when the new rank would have ended the wait.
        if (cancelled) {
            theLog.log(2, "Server::waitForService cancelled");
            return cancelled;
        }
    }
    theLog.log(2, String::tmp.append("Server::waitForService ")
                      ->append(rank)
                      ->append(" <= ")
                      ->append(limit));
    return 0;
}
