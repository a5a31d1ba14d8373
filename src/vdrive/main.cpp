// One executable for all virtual-drive programs: the name it is started
// under (argv[0], with a "-dummy" or "-vdrive" suffix dropped) picks the
// program, so the build installs it under every tool name as a symbolic
// link.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "DriveStore.h"
#include "Tools.h"

namespace vdrive {

// Provides the output, size and clock helpers and the entry point that starts one of the tools.
// main looks up the base name of argv[0] in kPrograms and calls the function found there; its
// return value becomes the exit status. An exception that escapes a tool becomes a message on
// stderr and status 1. say flushes after each message so that lines reach a pipe at once, and
// complain flushes stdout first to keep the two streams in order.
void say(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fflush(stdout);
}

void complain(const char* format, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fflush(stderr);
}

// Returns bytes, or -1 for empty, negative or unknown input: "10s" is 20480, "4k" is 4096, "12kb"
// is -1.
long long parseSize(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0) return -1;
    std::string unit = end;
    if (unit.empty()) return v;
    if (unit == "s") return v * 2048;
    if (unit == "k" || unit == "K") return v * 1024;
    if (unit == "m" || unit == "M") return v * 1024 * 1024;
    if (unit == "g" || unit == "G") return v * 1024 * 1024 * 1024;
    return -1;
}

// The starting point is arbitrary, so only differences between two calls mean anything; setting
// the system clock does not disturb them.
double monotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace {

struct Program {
    const char* name;
    int (*main)(const Args&);
};

const Program kPrograms[] = {
    {"cdrecord", cdrecordMain},
    {"cdrdao", cdrdaoMain},
    {"growisofs", growisofsMain},
    {"dvd+rw-format", dvdFormatMain},
    {"dvd+rw-mediainfo", mediainfoMain},
    {"Tarvexcheck", verifyMain},
    {"Tarvexgate", gateMain},
    {"setScheduler", setSchedulerMain},
    {"vdrive", vdriveMain},
    {"mkisofs", mkisofsMain},
};

const Program* findProgram(std::string name) {
    // Each suffix is tried once, in this order. The size test keeps a name that is nothing but a
    // suffix from becoming empty.
    for (const std::string suffix : {"-dummy", "-vdrive"}) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
    for (const Program& p : kPrograms)
        if (name == p.name) return &p;
    return nullptr;
}

}  // namespace
}  // namespace vdrive

int main(int argc, char** argv) {
    using namespace vdrive;
    std::string self = baseName(argc > 0 ? argv[0] : "vdrive");
    const Program* program = findProgram(self);
    int first = 1;
    // "vdrive cdrecord -scanbus" runs a stand-in without its link.
    if ((!program || std::strcmp(program->name, "vdrive") == 0) && argc > 1) {
        // A first argument equal to the program already chosen is not consumed and stays in its
        // arguments.
        if (const Program* named = findProgram(argv[1]); named && named != program) {
            program = named;
            self = argv[1];
            first = 2;
        }
    }
    if (!program) program = findProgram("vdrive");
    Args args(argv + first, argv + argc);
    try {
        return program->main(args);
    } catch (const std::exception& e) {
        complain("%s: %s\n", self.c_str(), e.what());
        return 1;
    }
}
