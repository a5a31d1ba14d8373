#ifndef TARVEX_SERVER_SESSIONCOMMANDS_H
#define TARVEX_SERVER_SESSIONCOMMANDS_H

#include <string>

class Server;

// Session and project commands: "newSession", "openSession",
// "closeSession", "getSessionInfo", "listSessions", "listProjects",
// "saveProject", "loadProject".
struct SessionCommands {
    static void newSession(Server& s);
    static void openSession(Server& s);
    static void closeSession(Server& s);
    static void getSessionInfo(Server& s);
    static void listSessions(Server& s);
    static void listProjects(Server& s);
    static void saveProject(Server& s);
    static void loadProject(Server& s);

    // homeDir + "/" + userID; throws `failure` + the path when the user ID
    // cannot name one directory below homeDir.
    static std::string projectDir(const Server& s, const char* failure);
};

#endif
