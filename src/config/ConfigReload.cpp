// Config::reload: reads the files again, then checks the environment and
// detects the drives.  The first problem ends the checks and is recorded.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

using StringPtr = std::unique_ptr<String>;

// Any failed stat, whatever its errno, becomes the "does not exist" exception, with the path
// quoted as configured rather than as trimmed. The throw leaves runChecks at once, so a later
// directory is not looked at.
void requireDirectory(const char* what, const char* path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (stat(p.c_str(), &st) != 0) throw new Exception("%s %s does not exist", what, path);
}

}  // namespace

// The order matters: the files are read first because the steps after them work on the configured
// values, and drive detection comes after the program checks. A throw from a step skips the rest
// and lands in the handler of reload.
void Config::runChecks() {
    readFiles();

    // The effective ids decide file access, so both must equal the configured ones. A process
    // started under another account stops here, before a directory or program is examined.
    if (geteuid() != static_cast<uid_t>(userId) || getegid() != static_cast<gid_t>(groupId)) {
        String* message = String::tmp.append("Cannot set user \"")
                              ->append(user.get())
                              ->append("\" and group \"")
                              ->append(group.get())
                              ->append("\"");
        // Exception stores its own copies of message and help, so the temporary message can be
        // freed before the throw.
        Exception* e = new Exception(*message, String("Restart Tarvexd as root by "
                                                      "[/etc/init.d/Tarvexd restart]"));
        String::free(message);
        throw e;
    }

    requireDirectory("homeDir", homeDir.get());
    requireDirectory("logDir", getActiveValue("logDir"));
    requireDirectory("spoolDir", getActiveValue("spoolDir"));

    // Simulation switches off the copy comparison for cdrdao and cdrecord only; mkisofs is
    // compared in either mode.
    bool simulation = getActiveBoolean("simulation");
    // tool: its name; copy: compare the server's copy with the installed
    // program; root: the program must be able to run with root rights.
    auto program = [this](const char* tool, bool copy, bool root) {
        // With copy set, the comparison runs before the path is looked up and logged, so a program
        // that fails it never reaches the log line.
        if (copy) checkCopy(tool);
        // Owning the path here releases it also when checkRunAsRoot throws.
        StringPtr path(getProgramPath(tool));
        if (root) checkRunAsRoot(path->cString());
        theLog.log(2, String::tmp.append(tool)->append(" = ")->append(path.get()));
    };
    if (getActiveBoolean("cdrdao")) program("cdrdao", !simulation, true);
    program("cdrecord", !simulation, true);
    if (getActiveBoolean("DVDSupport")) {
        program("dvd+rw-format", false, false);
        program("dvd+rw-mediainfo", false, false);
        program("growisofs", false, false);
        checkGrowisofs();
    }
    program("mkisofs", true, true);
    program("mpg123", false, false);
    program("ogg123", false, false);
    program("setScheduler", false, true);
    program("sox", false, false);
    if (getActiveBoolean("verify")) program("verify", false, true);

    activateAll();
    refreshCaches();

    // Skipped when running with effective user 0.
    if (geteuid() != 0) checkPermissions();

    checkMkisofs();
    checkCdrecord();
    probeGracetime();
    scanWriters();
    // scanWriters has to run first, since it fills the table walked here. The second bound keeps
    // the index inside the table should writerCount exceed maxWriters.
    for (int i = 0; i < writerCount && i < maxWriters; i++) inquireWriter(i);
    checkRawDevices();

    if (getActiveBoolean("audioCDSupport")) {
        if (getActiveBoolean("MP3decoding")) checkMpg123();
        if (getActiveBoolean("oggDecoding")) {
            checkOgg123();
            const String& version = programVersions[ogg123Version];
            // Release candidates are refused: "1.0rc3" contains the mark at index 0 and throws,
            // while "1.0" gives a negative index and passes.
            if (version.indexOf("1.0rc") >= 0) {
                String* message = String::tmp.append("ogg123 ")
                                      ->append(&version)
                                      ->append(" does not work with Tarvex. Get 1.0!");
                Exception* e = new Exception(*message, String("/config/error/ogg123.html"));
                String::free(message);
                throw e;
            }
        }
        checkSox();
    }

    activateAll();
    refreshCaches();
    // Reached only when no check threw. After a failed reload this loop has not run, so it neither
    // refreshes the editor values nor clears the editor messages.
    for (int i = 0; i < itemCount; i++) {
        items[i]->copyFileToEditor();
        items[i]->editorMessage.assign("");
    }
}

void Config::reload() {
    theLog.log(1, "Config::reload() started");
    // This runs before the files are read again, so the log shows the values active up to now.
    if (logLevel >= 5) {
        for (int i = 0; i < itemCount; i++) {
            // A password has no business in the configuration file, but if
            // someone put one there it still stays out of the log.
            StringPtr value(items[i]->name.equals("password")
                                ? new String("...")
                                : items[i]->activeValue->toString());
            theLog.log(5, String::tmp.append("<")
                              ->append(&items[i]->name)
                              ->append("> <")
                              ->append(value.get())
                              ->append(">"));
        }
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        // Level 100 is what the handler below passes to setProblem, so the failure of an earlier
        // reload is dropped before the new attempt. A lower level stays unless its message
        // contains "pending".
        if (errorLevel >= 100 || errorMessage.indexOf("pending") >= 0) {
            errorMessage.assign("");
            errorHelp.assign("");
            errorLevel = 0;
        }
    }

    try {
        runChecks();
    } catch (Exception* e) {
        // Takes ownership so that the exception is deleted on leaving the handler, after its
        // message and help have been used.
        ExceptionPtr owned(e);
        theLog.log(1, String::tmp.append("Config::reload: ")->append(&e->getMessage()));
        setProblem(100, e->getMessage(), e->getHelp());
    }
}
