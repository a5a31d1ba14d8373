// A program the stand-ins run themselves (mkisofs under growisofs).  The
// owner of a running child kills and reaps it in its destructor.
#ifndef TARVEX_VDRIVE_CHILD_PROCESS_H
#define TARVEX_VDRIVE_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace vdrive {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with the given descriptors as its
    // standard input, output and error (-1: /dev/null).  Returns false when
    // the program could not be started.
    bool start(const std::vector<std::string>& argv, int in, int out, int err);
    // Waits for the end; the exit code, 128 + signal, or -1.
    int wait();
    void kill();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_CHILD_PROCESS_H
