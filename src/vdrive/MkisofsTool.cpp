// mkisofs in front of the real one: continuing a CD ("-M <device>") makes
// mkisofs read the previous session from the drive, and a virtual drive has
// no device to read.  This front end hands mkisofs the medium's image file
// instead and passes everything else through unchanged.  Point the
// server's mkisofs path at it (installed as mkisofs-vdrive) when its
// writers are virtual.
#include <cerrno>
#include <climits>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "DriveStore.h"
#include "Tools.h"

namespace vdrive {

namespace {

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The real mkisofs: $VDRIVE_MKISOFS, else the usual places; never ourselves.
std::string findMkisofs() {
    std::string self = realPath("/proc/self/exe");
    std::vector<std::string> candidates;
    if (const char* env = getenv("VDRIVE_MKISOFS"); env && *env) candidates.push_back(env);
    for (const char* p : {"/usr/bin/mkisofs", "/usr/bin/genisoimage", "/usr/local/bin/mkisofs"})
        candidates.push_back(p);
    for (const std::string& c : candidates) {
        std::string resolved = realPath(c);
        if (!resolved.empty() && resolved != self && access(resolved.c_str(), X_OK) == 0) return c;
    }
    return "";
}

}  // namespace

int mkisofsMain(const Args& argsIn) {
    Args args = argsIn;
    std::unique_ptr<DriveStore> store;
    try {
        store = std::make_unique<DriveStore>();
    } catch (const std::exception&) {
        // No virtual drives: nothing to map.
    }
    for (size_t i = 0; store && i + 1 < args.size(); ++i) {
        if (args[i] != "-M" && args[i] != "-prev-session" && args[i] != "-dev") continue;
        int n = store->resolve(args[i + 1]);
        if (n >= 0) args[i + 1] = store->imagePath(n);
    }
    std::string program = findMkisofs();
    if (program.empty()) {
        complain("mkisofs-vdrive: no mkisofs found (set VDRIVE_MKISOFS)\n");
        return 127;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    complain("mkisofs-vdrive: cannot run %s: %s\n", program.c_str(), strerror(errno));
    return 127;
}

}  // namespace vdrive
