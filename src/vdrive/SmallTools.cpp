// The gate program and setScheduler.
#include <cerrno>
#include <cstring>
#include <sched.h>

#include "DriveStore.h"
#include "Tools.h"

namespace vdrive {

// The gate program prepares device files for the server's user.  Virtual
// drives have no device nodes, so preparing one only checks that it exists,
// and the IDE listing names the virtual drives (with a driver other than
// ide-cd, since none of them is an IDE drive).
int gateMain(const Args& args) {
    if (!args.empty() && args[0] == "-listIDEDevices") {
        try {
            DriveStore store;
            for (int n = 0; n < store.count(); ++n) say("scd%d cdrom vdrive\n", n);
        } catch (const std::exception&) {
            // No virtual drives: nothing to list.
        }
        return 0;
    }
    if (!args.empty() && args[0] == "-prepareDevice") {
        std::string dev;
        for (const std::string& a : args)
            if (startsWith(a, "dev=")) dev = a.substr(4);
        DriveStore store;
        if (dev.empty() || store.resolve(dev) < 0) {
            complain("Tarvexgate: no virtual drive '%s'\n", dev.c_str());
            return 1;
        }
        return 0;
    }
    if (!args.empty() && args[0] == "-version") {
        say("Tarvexgate-vdrive 1.4\n");
        return 0;
    }
    complain("usage: Tarvexgate -listIDEDevices | -prepareDevice dev=DEVICE uid=UID\n");
    return 2;
}

// setScheduler PID POLICY PRIORITY: gives a process real-time scheduling.
int setSchedulerMain(const Args& args) {
    long pid = 0, priority = 0;
    if (args.size() != 3 || !parseLong(args[0], pid) || pid <= 0 || !parseLong(args[2], priority)) {
        complain("usage: setScheduler PID RR|FIFO|OTHER PRIORITY\n");
        return 2;
    }
    int policy;
    if (args[1] == "RR")
        policy = SCHED_RR;
    else if (args[1] == "FIFO")
        policy = SCHED_FIFO;
    else if (args[1] == "OTHER")
        policy = SCHED_OTHER;
    else {
        complain("setScheduler: unknown policy %s\n", args[1].c_str());
        return 2;
    }
    struct sched_param param = {};
    param.sched_priority = policy == SCHED_OTHER ? 0 : static_cast<int>(priority);
    if (sched_setscheduler(static_cast<pid_t>(pid), policy, &param) != 0) {
        complain("setScheduler: cannot set %s %ld for process %ld: %s\n", args[1].c_str(), priority,
                 pid, strerror(errno));
        return 1;
    }
    say("process %ld now runs with %s %ld\n", pid, args[1].c_str(), priority);
    return 0;
}

}  // namespace vdrive
