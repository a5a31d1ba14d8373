// The activity logs written by the connection handler: the connects log
// (one line per finished connection) and the saved copies of command lines
// the server did not understand.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config/Config.h"
#include "core/Log.h"
#include "core/UniqueFd.h"
#include "core/UniqueFile.h"
#include "server/Server.h"
#include "server/TimeFormat.h"

namespace {

std::mutex connectsLock;
std::atomic<int> lineStrCounter{0};

// Creates the missing parent directories of path, each with mode 0700.
void makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

void Server::logConnect() {
    std::string path = config.getActiveValue("logDir");
    path += "/connects";
    std::lock_guard<std::mutex> guard(connectsLock);
    UniqueFile file(fopen(path.c_str(), "a"));
    if (!file) return;
    fprintf(file.get(), "%s %-20s %s %10d\n", TimeFormat::timestamp(connectStart).c_str(),
            userID, TimeFormat::duration(time(nullptr) - connectStart).c_str(), bytesReceived);
}

void Server::saveLineStr() {
    const int n = lineStrCounter++;
    char name[64];
    snprintf(name, sizeof name, "/lineStr/pid%04d.%03d", static_cast<int>(syscall(SYS_gettid)),
             n);
    std::string path = config.getActiveValue("logDir");
    path += name;
    makeParents(path);
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) {
        theLog.note("saveLineStr(): cannot save lineStr");
        return;
    }
    ssize_t written = write(file.get(), lineStr, sizeof lineStr);
    if (written != static_cast<ssize_t>(sizeof lineStr)) {
        theLog.note("saveLineStr(): n != sizeof lineStr");
    }
}
