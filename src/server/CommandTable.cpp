/*
 * Maps a command name to the function that carries it out and to the flag for its use before a
 * login. The table is constant, and find walks it from the top until a name matches. The caller
 * gets a pointer to the row itself, which stays valid for the life of the program and must not be
 * freed. No handler is run here: calling it and obeying the flag are left to the caller.
 */
#include "server/CommandTable.h"

#include <strings.h>

#include <iterator>

#include "server/ConnectionCommands.h"
#include "server/DataCommands.h"
#include "server/ExportCommands.h"
#include "server/OptionCommands.h"
#include "server/SessionCommands.h"

namespace {

// A row is enough to make a handler known, since find takes the length from the array. Names must
// differ in more than case, because the first match wins. The flag is true from client to
// newAccount and false from changePassword on, noop and quit included. A command that announces
// data must also be known to DataCommands::discardRefusedUpload, which compares the names itself.
const Command commands[] = {
    // Connection and identity
    {"client", ConnectionCommands::client, true},
    {"vm", ConnectionCommands::vm, true},
    {"system", ConnectionCommands::system, true},
    {"user", ConnectionCommands::user, true},
    {"setProtocol", ConnectionCommands::setProtocol, true},
    {"login", ConnectionCommands::login, true},
    {"newAccount", ConnectionCommands::newAccount, true},
    {"changePassword", ConnectionCommands::changePassword, false},
    {"noop", ConnectionCommands::noop, false},
    {"quit", ConnectionCommands::quit, false},

    // Sessions and projects
    {"newSession", SessionCommands::newSession, false},
    {"openSession", SessionCommands::openSession, false},
    {"closeSession", SessionCommands::closeSession, false},
    {"getSessionInfo", SessionCommands::getSessionInfo, false},
    {"listSessions", SessionCommands::listSessions, false},
    {"listProjects", SessionCommands::listProjects, false},
    {"saveProject", SessionCommands::saveProject, false},
    {"loadProject", SessionCommands::loadProject, false},

    // Data and tracks
    {"mkdir", DataCommands::mkdir, false},
    {"putFile", DataCommands::putFile, false},
    {"putFileStart", DataCommands::putFileStart, false},
    {"putFileContinue", DataCommands::putFileContinue, false},
    {"putFileEnd", DataCommands::putFileEnd, false},
    {"putTrack", DataCommands::putTrack, false},
    {"remove", DataCommands::remove, false},
    {"linkFile", DataCommands::linkFile, false},
    {"linkTrack", DataCommands::linkTrack, false},

    // Export directory
    {"list", ExportCommands::list, false},
    {"stat", ExportCommands::stat, false},

    // Job options
    {"resetOptions", OptionCommands::resetOptions, false},
    {"setBlankTOC", OptionCommands::setBlankTOC, false},
    {"setBurnOffline", OptionCommands::setBurnOffline, false},
    {"setCloseCD", OptionCommands::setCloseCD, false},
    {"setDAO", OptionCommands::setDAO, false},
    {"setDVDVideo", OptionCommands::setDVDVideo, false},
    {"setFormat", OptionCommands::setFormat, false},
    {"setHFS", OptionCommands::setHFS, false},
    {"setHideContents", OptionCommands::setHideContents, false},
    {"setJoliet", OptionCommands::setJoliet, false},
    {"setLaserOff", OptionCommands::setLaserOff, false},
    {"setOverburn", OptionCommands::setOverburn, false},
    {"setRejectEmptyCD", OptionCommands::setRejectEmptyCD, false},
    {"setRejectWithoutUserID", OptionCommands::setRejectWithoutUserID, false},
    {"setRockRidge", OptionCommands::setRockRidge, false},
    {"setShowCdrecord", OptionCommands::setShowCdrecord, false},
    {"setShowMkisofs", OptionCommands::setShowMkisofs, false},
    {"setWaitForEmptyCD", OptionCommands::setWaitForEmptyCD, false},
    {"setCopies", OptionCommands::setCopies, false},
    {"setSpeed", OptionCommands::setSpeed, false},
    {"setVerify", OptionCommands::setVerify, false},
    {"setMedium", OptionCommands::setMedium, false},
    {"setVolumeID", OptionCommands::setVolumeID, false},
    {"setAcceptKey", OptionCommands::setAcceptKey, false},
    {"setWriteProtection", OptionCommands::setWriteProtection, false},
    {"setBootImage", OptionCommands::setBootImage, false},
};

}  // namespace

const Command* CommandTable::find(const char* name) {
    // A blank line leaves words.w[0] empty and so ends here with null.
    if (name == nullptr || name[0] == '\0') return nullptr;
    for (const Command& command : commands) {
        // Whole names are compared: "PUTFILE" finds putFile and not putFileStart, while "putF"
        // finds nothing.
        if (strcasecmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}
