/*
 * Runs a program through fork and execvp and learns over a close-on-exec pipe whether the exec
 * worked. start() keeps the pid, wait() reaps the child and forgets it, and kill() signals only
 * while a pid is held.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vdrive {

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill();
        wait();
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv, int in, int out, int err) {
    if (argv.empty()) return false;
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        if (null >= 0) close(null);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in >= 0 ? in : null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(err >= 0 ? err : null, 2);
        // An ignored SIGPIPE would survive the exec.
        signal(SIGPIPE, SIG_DFL);
        execvp(cargv[0], cargv.data());
        int e = errno;
        (void)!write(errPipe[1], &e, sizeof e);
        _exit(127);
    }
    // Without this close the read below would never see the end of the pipe.
    close(errPipe[1]);
    if (null >= 0) close(null);
    if (pid < 0) {
        close(errPipe[0]);
        return false;
    }
    pid_ = pid;
    int e = 0;
    ssize_t n;
    // End of file means that the exec succeeded and closed the pipe; received bytes are the errno
    // of a failed exec.
    while ((n = read(errPipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(errPipe[0]);
    if (n > 0) {  // exec failed
        wait();
        return false;
    }
    return true;
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace vdrive
