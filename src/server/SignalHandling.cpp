#include "server/SignalHandling.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/Log.h"
#include "core/Thread.h"

namespace {

// Written by the handlers: the signal number, and 1 in the second byte for a
// SIGTERM that was aimed at a thread other than the main thread.
int signalPipe[2] = {-1, -1};
// Written by the signal thread for the main thread's accept loop.
int wakePipe[2] = {-1, -1};
volatile pid_t mainThread = 0;
volatile pid_t daemonProcess = 0;

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void handler(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (getpid() != daemonProcess) {
        // A child between fork and exec shares the handlers and the pipe:
        // its signals are its own (a terminated tool must not end the
        // daemon).  Take the default action once the handler returns.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(sig, &byDefault, nullptr);
        raise(sig);
        errno = savedErrno;
        return;
    }
    char message[2] = {static_cast<char>(sig), 0};
    if (sig == SIGTERM && info != nullptr && info->si_code == SI_TKILL &&
        currentThread() != mainThread) {
        message[1] = 1;
    }
    ssize_t ignored = write(signalPipe[1], message, sizeof message);
    (void)ignored;
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT) {
        // Returning would run into the fault again.  The signal thread ends
        // the process after its log line; this is the fallback.
        for (int i = 0; i < 5; ++i) sleep(1);
        _exit(128 + sig);
    }
    errno = savedErrno;
}

const char* handlerName(int sig) {
    switch (sig) {
        case SIGABRT: return "sigAbrtHandler";
        case SIGBUS: return "sigBusHandler";
        case SIGSEGV: return "sigSegvHandler";
        default: return "sigHandler";
    }
}

class SignalThread : public Thread {
public:
    void run() override {
        // A signal sent to the process must reach some other thread: one
        // that lands here would wait in its handler for this very thread
        // to write the log line.
        sigset_t handled;
        sigemptyset(&handled);
        for (int sig : {SIGABRT, SIGBUS, SIGHUP, SIGPIPE, SIGSEGV, SIGTERM}) {
            sigaddset(&handled, sig);
        }
        pthread_sigmask(SIG_BLOCK, &handled, nullptr);
        for (;;) {
            char message[2];
            ssize_t n = read(signalPipe[0], message, sizeof message);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof message)) return;
            handle(message[0], message[1] != 0);
        }
    }

private:
    static void handle(int sig, bool otherThread) {
        switch (sig) {
            case SIGHUP:
                theLog.log(1, "sigHupHandler: reopening the log file");
                theLog.reopen();
                break;
            case SIGPIPE:
                theLog.log(4, "sigPipeHandler: broken pipe");
                break;
            case SIGTERM:
                if (otherThread) {
                    theLog.log(1, "sigTermHandler: not main thread");
                } else {
                    char wake = 1;
                    ssize_t ignored = write(wakePipe[1], &wake, 1);
                    (void)ignored;
                }
                break;
            default:
                theLog.log(1, String::tmp.append(handlerName(sig))
                                  ->append(": preparing for termination"));
                fflush(stdout);
                _exit(128 + sig);
        }
    }
};

}  // namespace

void SignalHandling::recordMainThread() { mainThread = currentThread(); }

int SignalHandling::wakeFd() { return wakePipe[0]; }

void SignalHandling::install() {
    daemonProcess = getpid();
    if (pipe2(signalPipe, O_CLOEXEC) != 0 || pipe2(wakePipe, O_CLOEXEC) != 0) {
        theLog.log(1, "SignalHandling::install: cannot create the signal pipes");
        return;
    }
    // A handler must never block on a full pipe.
    fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);

    auto* thread = new SignalThread;
    if (!thread->start()) {
        delete thread;
        theLog.log(1, "SignalHandling::install: cannot start the signal thread");
        return;
    }

    struct sigaction action = {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGABRT, SIGBUS, SIGHUP, SIGPIPE, SIGSEGV, SIGTERM}) {
        sigaction(sig, &action, nullptr);
    }
}

void SignalHandling::terminate() {
    theLog.log(1, "sigTermHandler: preparing for termination");
    fflush(stdout);
    // Connection threads may still be working on the configuration and the
    // log: static destructors must not pull those away under them.
    _exit(0);
}
