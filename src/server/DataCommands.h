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
    // True when `path` exists and, with every symbolic link resolved, lies
    // in the directory `base` (or is it): a link in the export directory
    // that points elsewhere does not let a client reach the rest of the
    // server's files.
    static bool insideExport(const char* base, const std::string& path);

    // For the dispatch when it refuses a line before its command runs
    // ("Anonymous use is not permitted."): when the line is an upload
    // command ("putFile", "putTrack", "putFileContinue") of the right form,
    // reads and drops the bytes it announced, so that they are not taken
    // for command lines.  Other lines are left alone.
    static void discardRefusedUpload(Server& s);
};

#endif
