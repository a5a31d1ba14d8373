#ifndef TARVEX_SERVER_EXPORTCOMMANDS_H
#define TARVEX_SERVER_EXPORTCOMMANDS_H

#include <string>

class Server;

// Export directory commands: "list" and "stat", with the playing time of
// MP3, Ogg Vorbis and WAV files.
struct ExportCommands {
    static void list(Server& s);
    static void stat(Server& s);

    // " MP3 <seconds>", " OGG <seconds>", " WAV <seconds>" by the end of
    // `name`, or "" for other files.  The time is read from the file at
    // `path`; an empty path, or a file whose header cannot be read, shows
    // 0 seconds.
    static std::string audioInfo(const std::string& path, const std::string& name);
};

#endif
