/*
 * Runs an external mail program and feeds it the message through a pipe. send() spawns the child
 * with its standard input on the pipe, writes the message, closes the write end and only then
 * waits for the exit status. The child meets the end of its input only once the write end is
 * closed, so waiting earlier could block both sides.
 */
#include "server/MailProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/UniqueFd.h"

extern char** environ;

const char* MailProgram::program() {
    const char* name = getenv("TARVEX_MAIL_PROGRAM");
    return name != nullptr && name[0] != '\0' ? name : "mail";
}

bool MailProgram::isPlainAddress(const char* address) {
    // Testing the first character on its own also refuses an empty text and a leading dash. The
    // cast is needed because isalnum() is undefined for negative char values.
    if (address == nullptr || !isalnum(static_cast<unsigned char>(address[0]))) return false;
    for (const char* p = address; *p != '\0'; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) && strchr("._%+-@", *p) == nullptr) {
            return false;
        }
    }
    return true;
}

namespace {

struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

int MailProgram::send(const char* address, const char* subject, const char* message) {
    int pipeFds[2];
    // Without O_CLOEXEC the child would inherit the write end and never see the end of its input.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    SpawnAttributes spawn;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals ignored in the parent would stay ignored across exec, so these are put back to their
    // defaults.
    for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&spawn.actions, readEnd.get(), 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, 1, 2);

    const char* name = program();
    char* argv[] = {const_cast<char*>(name), const_cast<char*>("-s"),
                    const_cast<char*>(subject), const_cast<char*>("--"),
                    const_cast<char*>(address), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, name, &spawn.actions, &spawn.attr, argv, environ);
    // If the parent kept a read end, writing to a program that has exited would not fail and could
    // block on a full pipe.
    readEnd.reset();
    if (rc != 0) {
        theLog.log(1, String::tmp.append("MailProgram::send: cannot run ")
                          ->append(name)
                          ->append(": ")
                          ->append(strerror(rc)));
        return -1;
    }

    size_t length = strlen(message);
    const char* p = message;
    while (length > 0) {
        ssize_t n = write(writeEnd.get(), p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the program does not read: its status tells
        // write() may take less than asked: of 100 bytes with 60 taken, 40 remain.
        p += n;
        length -= static_cast<size_t>(n);
    }
    writeEnd.reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Exit statuses end at 255, so signal 9, returned as 1009, cannot be mistaken for one.
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return -1;
}
