#ifndef TARVEX_CORE_PROCESS_H
#define TARVEX_CORE_PROCESS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ArgFormat.h"
#include "core/LineReader.h"
#include "core/String.h"
#include "core/UniqueFd.h"
#include "core/UniqueFile.h"

// An external program run as a child, without a shell:
//
//     Process p(path);            // the caller finds the path
//     p.addArg("dev=%s", device);
//     p.addArg(fileName);         // one argument: taken as it stands
//     p.logCommandLine();
//     p.setOutputLog(runFile);
//     p.start(nullptr, false);
//     while (const char* line = p.readLine(120)) ...
//     if (p.getResult() != 0) ...
//
// The child gets pipes on its standard input, output and error and the
// server's environment.  Its output is read line by line (see LineReader);
// each line is copied to the output log.  The child runs in a process group
// of its own.  Destroying a Process whose child still runs kills that group
// with SIGKILL and reaps the child, so leaving a step by an exception never
// leaves a tool running.
//
// getResult() values: 0..255 the exit code (128: the program could not be
// executed, 129: the working directory could not be entered), 256 waiting
// failed, 257 stopped, 1000 + n killed by signal n.
//
// The child closes every descriptor above 2 before it executes the program,
// so no tool keeps a connection, the listening port or another tool's pipe
// open; installed signal handlers and SIGPIPE go back to their defaults and
// the signal mask is cleared (ignored signals stay ignored).  Only
// async-signal-safe calls run between fork and exec: everything the child
// needs is prepared before the fork.  A Process belongs to the thread that
// created it; every child is waited for by its own pid.
class Process {
public:
    // Copies the program path (argument 0; looked up in PATH when it holds
    // no "/").
    explicit Process(const char* program);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    // Appends one argument.  A single argument is taken as it stands (no
    // format, so file names with "%" are safe):
    //
    //     p.addArg(path);
    //     p.addArg("speed=%d", speed);   // a literal format, checked
    //
    // With further arguments the first is a printf format, which must be a
    // literal matching the argument types (checked while compiling).  More
    // than 254 added arguments throw Exception* "Process::addArg: to many
    // args".
    void addArg(const char* text);
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void addArg(std::type_identity_t<argformat::ArgFormat<Args...>> format, Args... args) {
        addFormattedArg(format.text, args...);
    }
    // Takes the text over (deleted also when this throws).
    void addArg(String* text);

    // The child's standard input becomes fd (taken over, closed by start)
    // instead of a new pipe.
    void setStdin(int fd);

    // With logLevel above 8: lines are written to the file at path (missing
    // directories are created with mode 0700); a file that cannot be opened
    // means lines are copied nowhere.  Otherwise lines go to the log at
    // level 5 as "S<pid> <line>".
    void setOutputLog(const char* path);
    void setOutputLog(String* path);  // takes the text over

    // Logs the program and every argument at level 4.
    void logCommandLine();

    // Forks and executes the program in workDir (null: the server's
    // directory).  readLine then reads the child's standard output and error
    // together, or with separateStderr only its standard error, leaving its
    // standard output to stdoutFd() / readOutput().  Throws Exception*
    // "outPipe failed", "inPipe failed", "errPipe failed", "fork failed"; a
    // second start throws "Process::start: already started".
    void start(const char* workDir, bool separateStderr);

    // The next output line (valid until the next call) or null at the end of
    // output.  timeoutSeconds > 0: no output for that long throws Exception*
    // "timeout".  Subclasses parse lines by overriding and calling this.
    virtual const char* readLine(int timeoutSeconds);

    // True when readLine would return a line without waiting.
    bool hasLine() const;

    // start(nullptr, false), read all output, getResult().
    int run();

    // Waits for the child if it has not been reaped yet and returns the
    // decoded status; -1 when it was never started.
    int getResult();

    // Ends a running child: SIGTERM, then SIGKILL when it is still there
    // after terminateGraceSeconds; reaps it.
    void terminate();

    int stdoutFd() const { return stdoutRead.get(); }
    int stderrFd() const { return stderrRead.get(); }

    // Raw, non-blocking access to the child's standard output and input
    // (for programs whose output is data).  Return the count, 0 at the end of
    // output, or -1 (errno EAGAIN: nothing now; EPIPE: the child stopped
    // reading; EBADF: no such pipe).  writeInput never raises SIGPIPE.
    int readOutput(void* buffer, int size);
    int writeInput(const void* buffer, int size);
    // End of data for the child.
    void closeInput();
    // Blocks until the output is readable or the input writable.
    int waitIO();

    int getPid() const { return pid; }
    int getArgc() const { return static_cast<int>(args.size()); }
    const char* getArg(int index) const { return args[index].c_str(); }

    static int terminateGraceSeconds;

private:
    enum class LogTarget { None, Log, File };

    void appendArg(std::string text);
    void addFormattedArg(const char* format, ...);
    void copyToOutputLog(const char* line);
    void decode(int status);
    bool signalGroup(int signal);

    std::vector<std::string> args;
    int pid = -1;
    int result = -1;
    UniqueFd stdinRead, stdinWrite;    // the child's standard input
    UniqueFd stdoutRead, stdoutWrite;  // its standard output
    UniqueFd stderrRead, stderrWrite;  // its standard error, when separate
    std::unique_ptr<LineReader> reader;
    LogTarget logTarget = LogTarget::None;
    UniqueFile logFile;
};

#endif
