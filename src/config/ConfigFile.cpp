// Reading the configuration files: the line reader, the meaning of every key
// (setKey), the companion files of the configuration directory and the
// editor password file.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigAtomicFile.h"
#include "config/ConfigLine.h"
#include "config/ConfigPaths.h"
#include "core/Boolean.h"
#include "core/Exception.h"
#include "core/Integer.h"
#include "core/Log.h"
#include "core/UniqueFile.h"

namespace {

// A file of zero bytes is treated like a missing one, so the callers fill it again. Trailing
// slashes are removed because stat() fails on a regular file's path that ends in one.
bool missingOrEmpty(const char* path) {
    struct stat st;
    return stat(withoutTrailingSlashes(path).c_str(), &st) != 0 || st.st_size == 0;
}

// A decimal number that uses the whole text and fits into an int.
int fixedInteger(const char* value) {
    // strtol() sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long v = strtol(value, &end, 10);
    // "12x" is refused because end stops at the x. The INT_MIN and INT_MAX tests matter where long
    // is wider than int: 4294967297 is an error there and not 1.
    if (*value == '\0' || end == value || *end != '\0' || errno == ERANGE || v < INT_MIN ||
        v > INT_MAX)
        throw new Exception("invalid integer value");
    return static_cast<int>(v);
}

bool is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

}  // namespace

// ---- setKey ----------------------------------------------------------------

void Config::setKey(int line, const char* key, const char* value, bool rootFile) {
    // Accepted without effect. The generated file contains a maxSpeed line itself, while the value
    // in use comes from the drive scan, so reading that line back must not be an error.
    if (is(key, "maxSpeed") || is(key, "maxVerifySpeed")) return;
    // Replaced before the item sees the text, so "auto" is stored as 3.
    if (is(key, "maxOpenSessions") && strcasecmp(value, "auto") == 0) value = "3";

    // Keys are tried in this order: existing items, new "device." items, then the settings kept in
    // plain members. Items only change their fileValue and wait for activateAll(), whereas the
    // plain members change at once. A bad line throws, and readFile() turns that into a recorded
    // error.
    int index = findItem(key);
    if (index >= 0) {
        ConfigItem* item = items[index];
        // A line of -1 means not yet set in this read. Only the main file resets it, so a key set
        // there and repeated in the "-root" file is refused too.
        if (item->line >= 0) throw new Exception("%s already set in line %d", key, item->line);
        // The text is parsed before the line is marked; if parsing throws, a later correct line
        // for the same key is still accepted.
        item->setFileFromText(value);
        item->line = line;
        return;
    }
    // Reached only for a drive key that has no item yet. The item made here has this value in all
    // four slots, its default included, and speedItem() finds it during the scan.
    if (strncasecmp(key, "device.", 7) == 0) {
        ConfigItem* item = ConfigItem::newInteger(key, Integer::parse(value));
        // Marked as set, as on every later read, where the item exists: a
        // second line of the same key is refused the first time as well.
        item->line = line;
        addItem(item);
        return;
    }

    if (is(key, "cdrecordArgs")) {
        cdrecordArgs.set(value);
    } else if (is(key, "cdrecordDevArg") || is(key, "CDwriter") || is(key, "CDwriters")) {
        // The value is not used, since the drives come from the bus scan. The key must stay known
        // because the generated file has a CDwriters line.
        theLog.log(2, "CDwriters line found");
    } else if (is(key, "CDROM") || is(key, "CDROMs")) {
        theLog.log(2, "CDROMs line found");
    } else if (is(key, "defaultFilesDir")) {
        defaultFilesDir.set(value);
    } else if (is(key, "defaultSpeed")) {
        defaultSpeed = fixedInteger(value);
    } else if (is(key, "eMailOnError")) {
        eMailOnError.set(value);
    } else if (is(key, "group")) {
        // Takes effect only in the "-root" file; in the main file the line is passed over without
        // an error. The same holds for user below.
        if (!rootFile) return;
        // The lookup comes before both assignments, so that if it throws, the id and the name
        // still belong together.
        int id = groupIdOf(value);
        groupId = id;
        group.set(value);
        theLog.log(2, String::tmp.append("group = ")->append(value)->append(", gid = ")->append(id));
    } else if (is(key, "homeDir")) {
        homeDir.set(value);
        // Child processes inherit the environment, so HOME has to follow the setting.
        setenv("HOME", value, 1);
    } else if (is(key, "imageFile")) {
        throw new Exception("now internal, remove line");
    } else if (is(key, "imageOnTheFly")) {
        imageOnTheFly = Boolean::parse(value);
    } else if (is(key, "laser")) {
        laser = Boolean::parse(value);
    } else if (is(key, "logRequests") || is(key, "logVerbose") || is(key, "logSubProcess")) {
        int wanted = is(key, "logRequests") ? 3 : is(key, "logVerbose") ? 4 : 5;
        // These old switches only ever raise the level; compared with the
        // level this read has given so far, so that a "logLevel" line before
        // them is not lowered.
        ConfigItem* level = getItem("logLevel");
        // With logVerbose on, a level of 2 becomes 4 and a level of 5 stays. The item's line is
        // not marked, so a "logLevel" line further down is still accepted and replaces the raised
        // level.
        if (Boolean::parse(value) && static_cast<Integer*>(level->fileValue)->value < wanted)
            static_cast<Integer*>(level->fileValue)->value = wanted;
    } else if (is(key, "maxCopies")) {
        maxCopies = fixedInteger(value);
    } else if (is(key, "maxStoreMBs")) {
        throw new Exception(": use maxMBytesInSpoolDir (see Tarvexd/config.eg)");
    } else if (is(key, "mkisofsArgs")) {
        mkisofsArgs.set(value);
    } else if (is(key, "organization")) {
        organization.set(value);
    } else if (is(key, "removeSessions")) {
        removeSessions = Boolean::parse(value);
    } else if (is(key, "statusPortNo")) {
        int port = fixedInteger(value);
        // A port number that does not fit is refused rather than cut to
        // some other port.
        if (port < 0 || port > 65535) throw new Exception("invalid integer value");
        statusPortNo = static_cast<unsigned short>(port);
    } else if (is(key, "user")) {
        if (!rootFile) return;
        int id = userIdOf(value);
        userId = id;
        user.set(value);
        theLog.log(2, String::tmp.append("user = ")->append(value)->append(", uid = ")->append(id));
    } else if (is(key, "waitForCD")) {
        waitForCD = fixedInteger(value);
    } else {
        throw new Exception("unknown symbol");
    }
}

// ---- Line reader -------------------------------------------------------------

void Config::resetItemsForRead() {
    // Clears the line marks that setKey() uses to find duplicates, and discards unsaved editor
    // values and messages. fileValue is left alone here, so a key missing from the file does not
    // fall back to its default by this step.
    for (int i = 0; i < itemCount; i++) {
        items[i]->line = -1;
        items[i]->copyFileToEditor();
        items[i]->editorMessage.assign("");
    }
    // Names and speeds of the drives depend on the items about to be read, so scanWriters() has to
    // fill the list again afterwards.
    writerCount = 0;
}

// Turns one refused line into a problem of level 100 and a log entry, quoting file, line number,
// key and value.
void Config::recordReadError(const char* path, int line, const char* key, const char* value,
                             const char* message) {
    // A problem already at this level keeps its text; later bad lines are then neither recorded
    // nor logged.
    if (errorLevel >= 100) return;
    String* text = String::tmp.append("Error in ")
                       ->append(path)
                       ->append(": line ")
                       ->append(line)
                       ->append(": \"")
                       ->append(key)
                       ->append("=")
                       ->append(value)
                       ->append("\": ")
                       ->append(message);
    setProblem(100, text->cString(), "");
    theLog.log(1, text);
}

// Passes each setting to setKey() and goes on after a bad line, so one error does not lose the
// rest of the file. A missing "-root" file is normal, a missing main file is not.
void Config::readFile(const char* path, bool rootFile) {
    UniqueFile f(fopen(path, "r"));
    if (!f) {
        if (rootFile) return;
        throw new Exception("Cannot open the config file %s", path);
    }
    // The "-root" file adds to what the main file gave, so a reset here would lose the line marks
    // just made.
    if (!rootFile) resetItemsForRead();

    char buffer[1024];
    std::string key;
    std::string value;
    int number = 0;
    while (fgets(buffer, sizeof buffer, f.get()) != nullptr) {
        number++;
        if (ConfigLine::isComment(buffer)) continue;
        ConfigLine::split(buffer, &key, &value);
        // Only a line with both parts empty is skipped. One such as "=x" has a value and goes on
        // to setKey().
        if (key.empty() && value.empty()) continue;
        try {
            setKey(number, key.c_str(), value.c_str(), rootFile);
        } catch (Exception* e) {
            // Exceptions are thrown as pointers, so the catcher has to delete them. The owner
            // lives until the end of the block, past the use of the message text.
            ExceptionPtr owned(e);
            recordReadError(path, number, key.c_str(), value.c_str(), e->cString());
        }
    }
}

// ---- Companion files -----------------------------------------------------------

void Config::writeCompanionFile(const char* path, const char* firstLines) {
    // A file with any content is kept, so texts changed by the administrator survive a restart.
    if (!missingOrEmpty(path)) return;
    UniqueFile f(fopen(path, "w"));
    if (!f) throw new Exception("Cannot create %s", path);
    // The result is only noted here, because buffered output may fail as late as fclose(). The
    // test below calls fclose() first, so the file is closed in either case, and release()
    // prevents a second close.
    bool ok = fputs(firstLines, f.get()) >= 0 &&
              fprintf(f.get(), "This is the contents of %s.\n", path) >= 0;
    if (fclose(f.release()) != 0 || !ok) throw new Exception("Cannot create %s", path);
}

// Creates what is missing, then reads the main file and after it the "-root" file. The generated
// file must exist before the read, since readFile() throws without it.
void Config::readFiles() {
    if (missingOrEmpty(configPath)) writeGeneratedFile();
    writeCompanionFile(greetingFile.get(), "Welcome to Tarvexd.\n\n");
    writeCompanionFile(waitForCDFile.get(),
                       "The CD-writer No. $writerNo ($writerType) was reserved for "
                       "$reservedMinutes minutes.\n"
                       "Please insert a CD-R(W) and wait until it is ejected!\n"
                       "\n");

    theLog.log(2, String::tmp.append("Reading config file ")->append(configPath)->append("..."));
    readFile(configPath, false);

    String* root = String::tmp.append(configPath)->append("-root");
    // The deleter is String::free because the text comes from String::tmp; the holder releases it
    // even when reading throws.
    std::unique_ptr<String, void (*)(String*)> rootOwned(root, String::free);
    theLog.log(2, String::tmp.append("Reading root config file ")->append(root)->append("..."));
    readFile(root->cString(), true);

    // Item values come into force together, after both files, so getters do not see the values of
    // a half-read configuration. refreshCaches() follows because it must not run on the old
    // values.
    activateAll();
    refreshCaches();
}

// ---- Editor password ---------------------------------------------------------

String* Config::passwordPath() const { return String::tmp.append(&configDir)->append("password"); }

// Returns the first line of the password file, or the default password if the file cannot be
// opened. The caller owns the result.
String* Config::readPassword() {
    std::unique_ptr<String, void (*)(String*)> path(passwordPath(), String::free);
    UniqueFile f(fopen(path->cString(), "r"));
    if (!f) return new String(defaultEditorPassword());
    std::string password;
    // An int keeps EOF apart from the byte 255. fgetc() returns bytes as unsigned values, so
    // characters from 128 up pass the test below, while a newline or other control character ends
    // the password.
    int c;
    while ((c = fgetc(f.get())) != EOF && c >= 32) password += static_cast<char>(c);
    return new String(password.c_str());
}

// Stores the text as it is, without a newline. Mode 0600 leaves access to the owner, which is set
// to the configured user and group.
void Config::writePassword(const char* text) {
    std::unique_ptr<String, void (*)(String*)> path(passwordPath(), String::free);
    if (!ConfigAtomicFile::replace(path->cString(), text, strlen(text), 0600, userId, groupId))
        throw new Exception("Cannot write password to %s", path->cString());
}
