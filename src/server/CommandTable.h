#ifndef TARVEX_SERVER_COMMANDTABLE_H
#define TARVEX_SERVER_COMMANDTABLE_H

class Server;

// The client commands: one row per command name, found without regard to
// case.  A handler runs after the line has been split, decoded and logged
// (server.words holds the words) and after the anonymous-use and
// project-recording checks.  It answers with exactly one server.ok(...) or
// server.error(...), or throws Exception* whose message becomes the ERR
// line.  Each family of commands keeps its handlers in a file of its own.
using CommandHandler = void (*)(Server& server);

struct Command {
    const char* name;
    CommandHandler handler;
    // Accepted before a login when the configuration forbids anonymous use.
    bool beforeLogin;
};

class CommandTable {
public:
    // The row of the command name, or null.
    static const Command* find(const char* name);
};

#endif
