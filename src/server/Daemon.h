#ifndef TARVEX_SERVER_DAEMON_H
#define TARVEX_SERVER_DAEMON_H

#include <cstdio>

class ServerSocket;

// The daemon's start-up and its accept loop.
class Daemon {
public:
    // The whole program: command line, start-up, then the accept loop, which
    // never returns.  Returns the exit status for the usage text (0) and for
    // a start-up failure (1, with the message on standard error).
    static int main(int argc, char** argv);

    // The command line's options; false when an argument is not one of
    // them (the usage text is then printed instead of starting).
    struct Options {
        bool foreground = false;
        bool toStdout = false;
    };
    static bool parseArguments(int argc, char** argv, Options* options);
    static void printUsage(FILE* out, const char* programName);

private:
    static void writePidFile();
    static void prepareLogFiles();
    static void logBanner();
    [[noreturn]] static void acceptLoop(ServerSocket& serverSocket);
};

#endif
