/*
 * Stores the values of the client's option commands in the connection's handler and answers OK on
 * success. Plain flags go through setFlag and free texts through keyArgument; the other commands
 * work on the handler directly. Bad input ends in an ERR reply or a thrown Exception before the
 * option is assigned, so its earlier value stays.
 */
#include "server/OptionCommands.h"

#include <cstring>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "server/CommandLine.h"
#include "server/Server.h"

namespace {

// The pointer to member picks the field, so one body serves the plain flags. No command here puts
// a single flag back to 0; resetOptions resets the options as a whole.
void setFlag(Server& s, int BurnOptions::*flag) {
    s.options.*flag = 1;
    s.ok("%s", "");
}

// The only argument, decoded once more and cut to the key length; throws
// `usage` when there is not exactly one argument.
std::string keyArgument(Server& s, const char* usage) {
    if (s.words.args() != 1) throw new Exception("%s", usage);
    char* word = s.words.w[1];
    // Decoding changes the handler's word in place and comes before the cut, so the length limit
    // applies to the decoded text.
    s.decodeWord(word);
    return std::string(word, strnlen(word, BurnOptions::maxKeyLength));
}

}  // namespace

// showCdrecord and showMkisofs lie in the handler, outside `options`, so they keep their values
// here.
void OptionCommands::resetOptions(Server& s) {
    s.options.reset();
    s.ok("%s", "");
}

void OptionCommands::setBlankTOC(Server& s) { setFlag(s, &BurnOptions::blankTOC); }
void OptionCommands::setBurnOffline(Server& s) { setFlag(s, &BurnOptions::burnOffline); }
void OptionCommands::setCloseCD(Server& s) { setFlag(s, &BurnOptions::closeCD); }
void OptionCommands::setDAO(Server& s) { setFlag(s, &BurnOptions::DAO); }
void OptionCommands::setDVDVideo(Server& s) { setFlag(s, &BurnOptions::DVDVideo); }
void OptionCommands::setFormat(Server& s) { setFlag(s, &BurnOptions::format); }
void OptionCommands::setHFS(Server& s) { setFlag(s, &BurnOptions::HFS); }
void OptionCommands::setHideContents(Server& s) { setFlag(s, &BurnOptions::hideContents); }
void OptionCommands::setJoliet(Server& s) { setFlag(s, &BurnOptions::joliet); }
void OptionCommands::setLaserOff(Server& s) { setFlag(s, &BurnOptions::laserOff); }
void OptionCommands::setOverburn(Server& s) { setFlag(s, &BurnOptions::overburn); }
void OptionCommands::setRejectEmptyCD(Server& s) { setFlag(s, &BurnOptions::rejectEmptyCD); }
void OptionCommands::setRejectWithoutUserID(Server& s) {
    setFlag(s, &BurnOptions::rejectWithoutUserID);
}
void OptionCommands::setRockRidge(Server& s) { setFlag(s, &BurnOptions::rockRidge); }

void OptionCommands::setShowCdrecord(Server& s) {
    s.showCdrecord = 1;
    s.ok("%s", "");
}

void OptionCommands::setShowMkisofs(Server& s) {
    s.showMkisofs = 1;
    s.ok("%s", "");
}

// Sets no flag of its own: it empties acceptKey and turns on the same field as
// setRejectWithoutUserID.
void OptionCommands::setWaitForEmptyCD(Server& s) {
    s.options.acceptKey.assign("");
    s.options.rejectWithoutUserID = 1;
    s.ok("%s", "");
}

void OptionCommands::setCopies(Server& s) {
    int n;
    // The order matters: w[1] is read only when there is one argument, and n only after parsing
    // succeeded. With a maximum of 5, 1 to 5 are accepted, while 0 and 6 get ERR.
    if (s.words.args() != 1 || !CommandLine::parseDecimal(s.words.w[1], &n) || n < 1 ||
        n > config.getMaxCopies()) {
        s.error("missing or invalid argument");
        return;
    }
    s.options.copies = n;
    s.ok("%s", "");
}

void OptionCommands::setSpeed(Server& s) {
    int n;
    if (s.words.args() != 1 || !CommandLine::parseDecimal(s.words.w[1], &n)) {
        s.error("missing or invalid argument");
        return;
    }
    const int maxSpeed = config.getMaxSpeed();
    // Too high a speed is lowered, not refused: with a maximum of 48, 60 is stored as 48 and 16 as
    // 16.
    s.options.speed = n < maxSpeed ? n : maxSpeed;
    s.ok("%s", "");
}

void OptionCommands::setVerify(Server& s) {
    if (!config.getActiveBoolean("verify")) {
        s.error("not supported");
        return;
    }
    s.options.verify = 1;
    s.ok("%s", "");
}

void OptionCommands::setMedium(Server& s) {
    if (s.words.args() != 1) {
        throw new Exception("setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]");
    }
    const char* type = s.words.w[1];
    // The hook throws for a type it does not accept, which leaves options.medium as it was.
    if (strcmp(type, "CD-R") != 0 && strcmp(type, "CD-RW") != 0) s.setMediumType(type);
    s.options.medium.assign(type);
    s.ok("%s", "");
}

void OptionCommands::setVolumeID(Server& s) {
    std::string id = keyArgument(s, "setVolumeID <ID>");
    s.options.volumeID.assign(id.c_str());
    s.ok("%s", "");
}

// Fills both keys. setWriteProtection changes userKey alone, so when it follows this command the
// two can differ.
void OptionCommands::setAcceptKey(Server& s) {
    std::string key = keyArgument(s, "setAcceptKey <key>");
    s.options.acceptKey.assign(key.c_str());
    s.options.userKey.assign(key.c_str());
    s.ok("%s", "");
}

void OptionCommands::setWriteProtection(Server& s) {
    std::string key = keyArgument(s, "setWriteProtection <key>");
    s.options.userKey.assign(key.c_str());
    s.ok("%s", "");
}

void OptionCommands::setBootImage(Server& s) {
    if (s.words.args() != 1) throw new Exception("setBootImage <filename>");
    const char* path = s.words.w[1];
    // The path is checked before its leading slashes are dropped: "//boot/a.img" is stored as
    // "boot/a.img", and slashes alone as an empty text.
    Server::checkPath(path);
    while (*path == '/') ++path;
    s.options.bootImage.assign(path);
    s.ok("%s", "");
}
