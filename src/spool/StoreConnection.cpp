#include "server/Server.h"
#include "spool/Store.h"

// Kept apart from Store.cpp so that programs using the store without
// connection handlers (tools, tests) do not need them.
Session* Store::createSession(Server* connection, const char* owner, const char* name,
                              bool discardOld) {
    int key = connection->connectionNo;
    return createSession(
        key, connection,
        [connection, key](Queue* queue, int limit) {
            return connection->waitForService(queue, limit, key);
        },
        owner, name, discardOld);
}

