#ifndef TARVEX_SERVER_SERVICES_H
#define TARVEX_SERVER_SERVICES_H

// The process-wide services that depend on the configuration: the writer
// queues, the spool store and the accounts.  Rebuilt at start-up and after
// every configuration reload, and only while no command connection is open
// (the caller holds Server::connectionsLock or runs before the accept loop).
class Services {
public:
    // Drops the services and builds them again from the active
    // configuration; while the configuration holds an error (level 100 or
    // more) none of them is built.
    static void rebuild();
    // Drops the services (start-up, before the first read).
    static void clear();
};

#endif
