#ifndef TARVEX_SERVER_SIGNALHANDLING_H
#define TARVEX_SERVER_SIGNALHANDLING_H

// The daemon's signals.  The handlers themselves only write the signal
// number to a pipe (write() is safe in a handler; taking the log's mutex or
// calling stdio is not); a thread of its own reads the pipe and does the
// work:
//
//   SIGHUP   "sigHupHandler: reopening the log file" (1), the log reopened
//   SIGPIPE  "sigPipeHandler: broken pipe" (4), nothing else
//   SIGTERM  "sigTermHandler: preparing for termination" (1) and exit status
//            0 from the main thread (the accept loop watches wakeFd());
//            a SIGTERM sent to another thread alone only logs
//            "sigTermHandler: not main thread" (1) and is otherwise ignored
//   SIGABRT, SIGBUS, SIGSEGV  "sig...Handler: preparing for termination"
//            (1), then exit status 128 + the signal number; if the line
//            cannot be written within a few seconds (the crash hit the
//            signal thread, or a lock it needs), the handler ends the
//            process itself with the same status.
//
// Handlers stay installed and interrupted system calls are restarted.
class SignalHandling {
public:
    // Records the calling thread as the main thread.
    static void recordMainThread();
    // Creates the pipes, starts the signal thread and installs the handlers
    // (SIGABRT, SIGBUS, SIGHUP, SIGPIPE, SIGSEGV, SIGTERM).  Call once.
    static void install();
    // Readable once a SIGTERM for the process has arrived.
    static int wakeFd();
    // Ends the process for a SIGTERM: logs and exits with status 0.  Only
    // the main thread calls it.
    [[noreturn]] static void terminate();
};

#endif
