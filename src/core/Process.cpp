/*
 * Runs an external program in its own process group, connected by pipes. start() forks from a plan
 * prepared in advance, readLine() hands out the output line by line, and getResult() or
 * terminate() reaps the child. Arguments must be added before start(), which builds argv from
 * them. A positive pid with result still -1 means a child not yet reaped; only then may it be
 * signalled or waited for. readOutput(), writeInput() and waitIO() use the raw pipe ends,
 * bypassing the line reader.
 */
#include "core/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

int Process::terminateGraceSeconds = 10;

namespace {

// Counts the program name in args[0] too, so 254 arguments can be added.
const int kMaxArgs = 255;

// Creates the missing directories of dir, each with the given mode.
void makeDirectories(const std::string& dir, mode_t mode) {
    // Starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". mkdir failing on an
    // existing directory is ignored.
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), mode);
}

// The last component is taken as the file name; "x" and "/x" need no directory.
void makeParentDirectories(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash), 0700);
}

// A close-on-exec pipe whose ends are above 2, so that the child's dup2 onto
// 0, 1 and 2 can never clobber one of them.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int& end : ends)
        if (end < 3) {
            // F_DUPFD_CLOEXEC picks the lowest free number from 3 up, and the copy stays
            // close-on-exec.
            int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = moved;
        }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return readEnd.valid() && writeEnd.valid();
}

// Everything the child needs, prepared before the fork: between fork and
// exec the child may only make async-signal-safe calls (no allocation, no
// stdio, no locks: another thread may have held them at the fork).
struct ChildPlan {
    char* const* argv;
    const char* workDir;
    int in, out, err;
    // The parent's pipe ends; negative entries are skipped.
    int close[6];
    char* marker;         // marker path, or null; digits go at markerDigits
    char* markerDigits;
    sigset_t emptyMask;
};

// Writes exactly two bytes, a digit and a newline. The last digit in the marker shows the last
// step passed: 1 marker opened, 2 streams in place, 3 descriptors closed, 4 directory changed, 5
// exec failed.
void markStep(int fd, const char* text) {
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, text, 2);
        (void)ignored;
    }
}

// The range may be empty: with the marker on 3, the lower part runs from 3 to 2.
void closeFrom(unsigned first, unsigned last) {
    if (first <= last) ::close_range(first, last, 0);
}

// Ends in exec or _exit, never in a return to start(). _exit keeps the parent's copied stdio
// buffers and exit handlers from running here. The parent sees 128 for a failed dup2 or exec and
// 129 for a failed chdir.
[[noreturn]] void runChild(const ChildPlan& plan) {
    ::setpgid(0, 0);
    int marker = -1;
    if (plan.marker != nullptr) {
        char digits[16];
        int n = 0;
        // Digits come out lowest first, 1234 as 4, 3, 2, 1, and are turned round while being
        // copied into the space reserved by start().
        for (unsigned v = static_cast<unsigned>(::getpid()); v != 0 || n == 0; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        char* p = plan.markerDigits;
        while (n > 0) *p++ = digits[--n];
        *p = 0;
        marker = ::open(plan.marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A marker on 0, 1 or 2 would be overwritten by the dup2 calls below, so it is given up.
        if (marker >= 0 && marker < 3) {
            ::close(marker);
            marker = -1;
        }
        markStep(marker, "1\n");
    }

    if (::dup2(plan.in, 0) < 0 || ::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0) _exit(128);
    markStep(marker, "2\n");

    // If the child kept its copy of the stdin write end, the tool would never see end of file on
    // its input.
    for (int fd : plan.close)
        if (fd >= 0) ::close(fd);
    if (marker >= 3) {
        // Leaves out the marker, which is still needed: with 7, closes 3 to 6 and 8 upwards. Exec
        // closes it later.
        closeFrom(3, static_cast<unsigned>(marker) - 1);
        closeFrom(static_cast<unsigned>(marker) + 1, ~0U);
    } else {
        closeFrom(3, ~0U);
    }
    markStep(marker, "3\n");

    if (plan.workDir != nullptr && ::chdir(plan.workDir) != 0) _exit(129);
    markStep(marker, "4\n");

    // The server's handlers must not run in the tool, and a mask inherited
    // from the forking thread would make the tool deaf to SIGTERM.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current{};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        // Ignored signals stay ignored across exec, so SIGPIPE is reset even then; other ignored
        // signals are left alone. Handlers must be gone before the mask is cleared, or a pending
        // signal would run one here.
        if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            ::sigaction(sig, &dfl, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &plan.emptyMask, nullptr);

    ::execvp(plan.argv[0], plan.argv);
    markStep(marker, "5\n");
    if (marker >= 0) ::close(marker);
    _exit(128);
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// args[0] exists from here on; logging and exec rely on it.
Process::Process(const char* program) { args.emplace_back(program != nullptr ? program : ""); }

// A child still running is killed with its group and then reaped, so that no zombie stays behind.
Process::~Process() {
    if (pid > 0 && result == -1) {
        signalGroup(SIGKILL);
        getResult();
    }
    theLog.tracef("Process", "~Process() %s %d result = %d", args[0].c_str(), pid, result);
}

void Process::appendArg(std::string text) {
    if (static_cast<int>(args.size()) >= kMaxArgs) throw new Exception("Process::addArg: to many args");
    args.push_back(std::move(text));
}

void Process::addArg(const char* text) { appendArg(text != nullptr ? text : ""); }

void Process::addFormattedArg(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf only measures and uses up ap, so the second needs its own copy. A
    // formatting error gives an empty argument.
    va_copy(again, ap);
    int length = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    appendArg(std::move(text));
}

void Process::addArg(String* text) {
    std::string copy = text != nullptr ? text->cString() : "";
    // Freed before appendArg(), which may throw.
    String::free(text);
    appendArg(std::move(copy));
}

// Takes over fd and moves it above 2, as makePipe() does with its ends. start() then makes no
// stdin pipe, and with stdinWrite reset writeInput() fails with EBADF.
void Process::setStdin(int fd) {
    if (fd >= 0 && fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    } else if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    stdinRead.reset(fd);
    stdinWrite.reset();
}

// The file is used only at log level 9 and up with a path given; otherwise lines go to the process
// log. If the file cannot be opened, they are not logged at all.
void Process::setOutputLog(const char* path) {
    logFile.reset();
    if (config.logLevel > 8 && path != nullptr) {
        makeParentDirectories(path);
        logFile.reset(fopen(path, "we"));
        logTarget = logFile ? LogTarget::File : LogTarget::None;
    } else {
        logTarget = LogTarget::Log;
    }
}

void Process::setOutputLog(String* path) {
    bool given = path != nullptr;
    std::string copy = given ? path->cString() : "";
    String::free(path);
    // Null must stay null: it selects the process log, whereas an empty path would be opened as a
    // file.
    setOutputLog(given ? copy.c_str() : nullptr);
}

void Process::logCommandLine() {
    theLog.detail("Process: <%s>", args[0].c_str());
    for (size_t i = 1; i < args.size(); ++i) theLog.detail("%8d: <%s>", static_cast<int>(i), args[i].c_str());
}

void Process::start(const char* workDir, bool separateStderr) {
    if (pid > 0) throw new Exception("Process::start: already started");
    if (!stdinRead.valid() && !makePipe(stdinRead, stdinWrite)) throw new Exception("outPipe failed");
    if (!makePipe(stdoutRead, stdoutWrite)) throw new Exception("inPipe failed");
    if (separateStderr && !makePipe(stderrRead, stderrWrite)) throw new Exception("errPipe failed");

    std::vector<char*> argv;
    // These pointers lead into args, which must not change before the fork.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string dir = workDir != nullptr ? workDir : "";

    // The marker file tells how far a child got before exec; its directory
    // is made here, as the child may not allocate.
    std::string markerPath;
    size_t markerPrefix = 0;
    if (config.debug != nullptr && strstr(config.debug, "Process::start") != nullptr) {
        try {
            std::string childs = std::string(config.getActiveValue("logDir")) + "/childs";
            makeDirectories(childs, 0700);
            markerPath = childs + "/";
            markerPrefix = markerPath.size();
            // Zeroed room for the pid, which only the child can fill in; the path becomes
            // logDir/childs/1234.
            markerPath.append(24, '\0');
        } catch (Exception* e) {
            ExceptionPtr ignored(e);
            markerPath.clear();
        }
    }

    ChildPlan plan{};
    plan.argv = argv.data();
    plan.workDir = workDir != nullptr ? dir.c_str() : nullptr;
    plan.in = stdinRead.get();
    plan.out = stdoutWrite.get();
    // Without a separate pipe, stderr shares the stdout pipe and the reader gets both mixed.
    plan.err = separateStderr ? stderrWrite.get() : stdoutWrite.get();
    int held[6] = {stdinRead.get(), stdinWrite.get(), stdoutRead.get(),
                   stdoutWrite.get(), stderrRead.get(), stderrWrite.get()};
    std::memcpy(plan.close, held, sizeof held);
    plan.marker = markerPath.empty() ? nullptr : markerPath.data();
    plan.markerDigits = markerPath.empty() ? nullptr : markerPath.data() + markerPrefix;
    sigemptyset(&plan.emptyMask);

    // No signal handler may run in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    // The child inherits the full mask and clears it in runChild(); the parent restores its own
    // right after the fork.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t child = ::fork();
    if (child == 0) runChild(plan);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) throw new Exception("fork failed");
    pid = child;
    ::setpgid(pid, pid);  // also done by the child; whichever comes first

    theLog.tracef("Process", "start() %s %d", args[0].c_str(), pid);
    stdinRead.reset();
    // While the parent held a write end, the reader would never see the end of output.
    stdoutWrite.reset();
    stderrWrite.reset();
    // With separateStderr the lines come from stderr, and stdout is left to readOutput().
    reader = std::make_unique<LineReader>(separateStderr ? stderrRead.get() : stdoutRead.get());
}

// Null at the end of output, but also before start() and after the child was reaped, since
// getResult() drops the reader.
const char* Process::readLine(int timeoutSeconds) {
    if (!reader) return nullptr;
    const char* line = reader->next(timeoutSeconds);
    if (line != nullptr) copyToOutputLog(line);
    return line;
}

void Process::copyToOutputLog(const char* line) {
    if (logTarget == LogTarget::File) {
        fputs(line, logFile.get());
        fputc('\n', logFile.get());
        fflush(logFile.get());
    } else if (logTarget == LogTarget::Log) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "S%05d ", pid);
        theLog.log(5, String::tmp.append(prefix)->append(line));
    }
}

bool Process::hasLine() const { return reader && reader->hasLine(); }

// Reads to the end of output before waiting; otherwise a tool that fills the pipe would block and
// never exit.
int Process::run() {
    start(nullptr, false);
    while (readLine(0) != nullptr) {
    }
    return getResult();
}

// Exit codes keep 0 to 255 and signals start at 1000, so SIGKILL gives 1009; 256 and 257 lie
// outside both ranges.
void Process::decode(int status) {
    if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = 1000 + WTERMSIG(status);
    else if (WIFSTOPPED(status))
        result = 257;
    else
        result = 256;
}

// Blocks until the child ends, then keeps the result, so later calls return it without waiting. A
// failed waitpid gives 256.
int Process::getResult() {
    theLog.tracef("Process", "getResult() %d %d", pid, result);
    if (pid <= 0 || result != -1) return result;
    reader.reset();
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        result = 256;
    else
        decode(status);
    return result;
}

bool Process::signalGroup(int signal) {
    // A negative pid addresses the whole group, reaching processes the tool started; if that
    // fails, the child alone is tried.
    if (::kill(-pid, signal) == 0) return true;
    return ::kill(pid, signal) == 0;
}

// Sends SIGTERM, checks every 20 ms during the grace period, then kills. A child that ends in time
// is reaped here, with the same bookkeeping as in getResult().
void Process::terminate() {
    if (pid <= 0 || result != -1) return;
    signalGroup(SIGTERM);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(terminateGraceSeconds);
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reader.reset();
            decode(status);
            theLog.tracef("Process", "getResult() %d %d", pid, result);
            return;
        }
        if (r < 0 && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A tool that ignores SIGTERM must not hold the caller for ever.
    signalGroup(SIGKILL);
    getResult();
}

// Returns 0 at the end of output, and -1 with errno EAGAIN when nothing is there yet. These bytes
// are not copied to the output log.
int Process::readOutput(void* buffer, int size) {
    if (!stdoutRead.valid()) {
        errno = EBADF;
        return -1;
    }
    setNonBlocking(stdoutRead.get());
    ssize_t n;
    do {
        n = ::read(stdoutRead.get(), buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// May accept fewer than size bytes; the caller sends the rest later. A full pipe gives -1 with
// EAGAIN.
int Process::writeInput(const void* buffer, int size) {
    if (!stdinWrite.valid()) {
        errno = EBADF;
        return -1;
    }
    setNonBlocking(stdinWrite.get());

    // A child that stopped reading gives EPIPE; the SIGPIPE that comes with
    // it is blocked here and taken back, whatever the process does with it.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigpending(&pending);
    // A SIGPIPE already pending belongs to someone else and must not be taken back below.
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t n;
    do {
        n = ::write(stdinWrite.get(), buffer, size);
    } while (n < 0 && errno == EINTR);
    int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        // A zero timeout collects the pending signal without waiting. This must precede restoring
        // the mask, which would deliver it.
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The signal calls may have changed errno; the caller needs the one from write.
    errno = error;
    return static_cast<int>(n);
}

void Process::closeInput() { stdinWrite.reset(); }

// Waits without limit until output can be read or input written, or a pipe is hung up. Returns 0
// at once when both ends are closed.
int Process::waitIO() {
    pollfd fds[2];
    int n = 0;
    if (stdoutRead.valid()) fds[n++] = pollfd{stdoutRead.get(), POLLIN, 0};
    if (stdinWrite.valid()) fds[n++] = pollfd{stdinWrite.get(), POLLOUT, 0};
    if (n == 0) return 0;
    int r;
    do {
        r = ::poll(fds, n, -1);
    } while (r < 0 && errno == EINTR);
    return r;
}
