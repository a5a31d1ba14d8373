#ifndef TARVEX_SERVER_CONNECTIONCOMMANDS_H
#define TARVEX_SERVER_CONNECTIONCOMMANDS_H

#include <string>

class Server;

// Connection and identity commands: "client", "vm", "system", "user",
// "setProtocol", "login", "newAccount", "changePassword", "noop", "quit".
struct ConnectionCommands {
    static void client(Server& s);
    static void vm(Server& s);
    static void system(Server& s);
    static void user(Server& s);
    static void setProtocol(Server& s);
    static void login(Server& s);
    static void newAccount(Server& s);
    static void changePassword(Server& s);
    static void noop(Server& s);
    static void quit(Server& s);

    // The user ID built from client words, made safe as one path component
    // (project directories, per-run output files): every "/" and every ".."
    // becomes "_".
    static std::string pathSafeUserID(const char* id);

    // Why "newAccount" refuses a user name: "reserved user name", "invalid
    // user name", or null when the name may be used.
    static const char* userNameProblem(const char* user);
};

#endif
