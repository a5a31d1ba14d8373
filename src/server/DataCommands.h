#ifndef TARVEX_SERVER_DATACOMMANDS_H
#define TARVEX_SERVER_DATACOMMANDS_H

#include <string>

class Server;

// Data and track commands: "mkdir", "putFile", "putFileStart",
// "putFileContinue", "putFileEnd", "putTrack", "remove", "linkFile",
// "linkTrack".
//
// The commands that announce data ("putFile", "putFileContinue",
// "putTrack") read exactly the announced bytes from the connection also when
// they refuse the upload (no session, a bad path, no audio support, ...), so
// that the next command line is read where the client put it.  Only a length
// that cannot be read leaves the stream as it is.
struct DataCommands {
    static void mkdir(Server& s);
    static void putFile(Server& s);
    static void putFileStart(Server& s);
    static void putFileContinue(Server& s);
    static void putFileEnd(Server& s);
    static void putTrack(Server& s);
    static void remove(Server& s);
    static void linkFile(Server& s);
    static void linkTrack(Server& s);

    // Item exportDir (or the given base) + "/" + path, trailing "/" removed.
    static std::string exportPath(const char* base, const char* path);
};

#endif
