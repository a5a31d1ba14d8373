/*
 * Builds the settings object in a fixed order: paths and defaults, the item table, the files that
 * override them, and last the editor password. The item table is an array of pointers sorted by
 * name without regard to case; addItem() keeps that order, and findItem(), on which the typed
 * getters rest, depends on it. A few active values are mirrored in plain fields by
 * refreshCaches(). A failed read ends in setProblem(), which keeps the most severe problem.
 */
#include "config/Config.h"

#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/Exception.h"
#include "core/Log.h"

#ifndef TARVEX_EDITOR_PASSWORD
#error "the build defines TARVEX_EDITOR_PASSWORD (the editor password until one is set)"
#endif

// After String::tmp and theLog, which it uses while it is built; before
// every other global, which may read settings.
Config config __attribute__((init_priority(103)));

Config::Config() { initialize(); }

// The items are left alone: detached connection threads may still read
// settings while the process runs its exit handlers.
Config::~Config() = default;

// Deletes the items, so pointers from getItem() or itemAt() are invalid afterwards. The old
// problem has to be cleared before initialize(), because setProblem() ignores a new one that is
// not more severe.
void Config::reinitialize() {
    clearItems();
    writerCount = 0;
    cdReaderFound = false;
    maxSpeed = 8;
    clearProblem();
    initialize();
}

void Config::clearItems() {
    for (int i = 0; i < itemCount; i++) {
        delete items[i];
        items[i] = nullptr;
    }
    itemCount = 0;
}

void Config::initialize() {
    const char* env = getenv("TarvexdConfig");
    configPathText.set(env != nullptr && *env != '\0' ? env : "/etc/Tarvexd/config");
    configPath = configPathText.get();
    const char* slash = strrchr(configPath, '/');
    String dir(configPath);
    // "/etc/Tarvexd/config" gives "/etc/Tarvexd" here, and "/etc/Tarvexd/" once the slash is
    // appended. setFixedDefaults() builds its file paths from configDir, so this must come before
    // it.
    if (slash != nullptr) dir.assign(dir.substring(0, static_cast<int>(slash - configPath)));
    dir.append("/");
    configDir.assign(dir);

    programVersions[cdrecordVersion].assign("cdrecord");
    programVersions[growisofsVersion].assign("");
    programVersions[mkisofsVersion].assign("mkisofs");
    programVersions[mpg123Version].assign("");
    programVersions[ogg123Version].assign("");
    programVersions[soxVersion].assign("");

    setFixedDefaults();
    addBuiltInItems();
    lookUpUserAndGroup();

    try {
        readFiles();
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        // A problem already recorded at level 100 stays, so the first cause is the one shown; the
        // later message still reaches the log.
        if (errorLevel < 100) setProblem(100, e->getMessage(), e->getHelp());
        theLog.log(1, String::tmp.append("Config::Config: ")->append(&e->getMessage()));
    }
    // Outside the try block on purpose of order: it runs after a failed read too.
    ensureEditorPassword();
}

void Config::setFixedDefaults() {
    String* path = String::tmp.append(&configDir)->append("accounts");
    accountsFile.set(path->cString());
    String::free(path);
    path = String::tmp.append(&configDir)->append("greeting");
    greetingFile.set(path->cString());
    String::free(path);
    path = String::tmp.append(&configDir)->append("waitForCD");
    waitForCDFile.set(path->cString());
    String::free(path);

    cdrecordArgs.set("");
    defaultFilesDir.set("/etc/Tarvexd/default_files");
    defaultSpeed = 4;
    eMailOnError.set(nullptr);
    group.set("cdwriter");
    groupId = 0;
    homeDir.set("/home/Tarvexd");
    imageOnTheFly = true;
    laser = true;
    maxCopies = 10;
    maxSpeed = 8;
    mkisofsArgs.set("");
    organization.set("unknown");
    removeSessions = false;
    statusPortNo = 0;
    user.set("cdwriter");
    userId = 0;
    waitForCD = 10;
}

// An unknown name falls back to id 0, and the stored name is changed to match that id. When id 0
// has no name either, the configured name stays. Group and user are handled apart, so one failing
// does not affect the other.
void Config::lookUpUserAndGroup() {
    try {
        groupId = groupIdOf(group.get());
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        groupId = 0;
        std::unique_ptr<String> name(groupNameOf(0));
        if (name) group.set(name->cString());
    }
    try {
        userId = userIdOf(user.get());
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        userId = 0;
        std::unique_ptr<String> name(userNameOf(0));
        if (name) user.set(name->cString());
    }
}

namespace {

bool randomBytes(unsigned char* bytes, size_t count) {
    size_t got = 0;
    // getrandom() may deliver fewer bytes than asked for or be interrupted by a signal, so the
    // loop goes on from what it has.
    while (got < count) {
        ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// An editor password that nobody chose is replaced at once by a random one,
// so that a fresh installation is never open to the password of the build.
void Config::ensureEditorPassword() {
    std::unique_ptr<String> current(readPassword());
    // Any other password counts as chosen and is left alone.
    if (!current->equals(defaultEditorPassword())) return;
    char password[9];
    for (int i = 0; i < 8; i++) {
        // Starts in the rejected range so that the loop draws at least once.
        unsigned char byte = 255;
        // 256 is not a multiple of 26: values from 234 on are drawn again so
        // that every letter is equally likely.
        while (byte >= 234) {
            if (!randomBytes(&byte, 1)) {
                theLog.log(1, "Config::Config: no random numbers for the editor password");
                return;
            }
        }
        // 30 gives 30 % 26 = 4, the letter E; the highest accepted value, 233, gives 25, the
        // letter Z.
        password[i] = static_cast<char>('A' + byte % 26);
    }
    password[8] = '\0';
    try {
        writePassword(password);
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        theLog.log(1, String::tmp.append("Config::Config: ")->append(&e->getMessage()));
        // Level 80 is a note: it does not replace an error of level 100 from the read.
        setProblem(80, e->getMessage(), String(""));
    }
}

const char* Config::defaultEditorPassword() { return TARVEX_EDITOR_PASSWORD; }

// ---- Item table --------------------------------------------------------------

void Config::addItem(ConfigItem* item) {
    // Owned from the first line, so the item is deleted when one of the throws below is taken.
    std::unique_ptr<ConfigItem> owned(item);
    const char* name = item->name.cString();
    int low = 0;
    int high = itemCount;
    // Searches the half-open range from low to high. Without a match low ends at the place where
    // the name belongs: with "a" and "c" in the table, "b" ends at index 1.
    while (low < high) {
        int mid = (low + high) / 2;
        int c = strcasecmp(items[mid]->name.cString(), name);
        if (c == 0) throw new Exception("%s already exists", name);
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (itemCount >= maxItems) throw new Exception("%s: too many configuration items", name);
    // Moves the tail up from its end, so that no pointer is overwritten before it has been copied.
    for (int i = itemCount; i > low; i--) items[i] = items[i - 1];
    items[low] = owned.release();
    itemCount++;
}

// Must compare exactly as addItem() does, or the binary search misses items that are present.
int Config::findItem(const char* key) const {
    int low = 0;
    int high = itemCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcasecmp(items[mid]->name.cString(), key);
        if (c == 0) return mid;
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

ConfigItem* Config::getItem(const char* key) const {
    int index = findItem(key);
    if (index < 0) throw new Exception("%s does not exist", key);
    return items[index];
}

bool Config::getActiveBoolean(const char* key) const {
    ConfigItem* item = getItem(key);
    if (!item->isBoolean()) throw new Exception("invalid item in getActiveBoolean");
    return item->activeBoolean();
}

int Config::getActiveInt(const char* key) const {
    ConfigItem* item = getItem(key);
    if (!item->isInteger()) throw new Exception("invalid item in getActiveInt");
    return item->activeInt();
}

const char* Config::getActiveValue(const char* key) const {
    ConfigItem* item = getItem(key);
    if (!item->isString()) throw new Exception("invalid item in getActiveValue");
    return item->activeText();
}

// "mkisofs" has one path in both modes. In simulation "sox" gives soxSimulationPath if that item
// exists, else soxPath. Otherwise cdrecord and cdrdao use their InternalPath item and the other
// tools their Path item.
String* Config::getProgramPath(const char* tool) const {
    String* key;
    if (strcmp(tool, "mkisofs") == 0) {
        key = String::tmp.append("mkisofsInternalPath");
    } else {
        bool simulation = getActiveBoolean("simulation");
        key = String::tmp.append(tool)->append("SimulationPath");
        if (!simulation || findItem(key->cString()) < 0) {
            String::free(key);
            if (!simulation && (strcmp(tool, "cdrdao") == 0 || strcmp(tool, "cdrecord") == 0))
                key = String::tmp.append(tool)->append("InternalPath");
            else
                key = String::tmp.append(tool)->append("Path");
        }
    }
    // Frees the key on return and also when getActiveValue() throws because there is no such item.
    std::unique_ptr<String, void (*)(String*)> owned(key, String::free);
    return new String(getActiveValue(key->cString()));
}

void Config::setItemFromText(const char* key, const char* text) {
    ConfigItem* item = getItem(key);
    // The file value comes first, since activate() takes the active value from it; a text that
    // does not parse throws here, before the active value is touched.
    item->setFileFromText(text);
    item->activate();
    item->copyFileToEditor();
    refreshCaches();
}

void Config::activateAll() {
    for (int i = 0; i < itemCount; i++) items[i]->activate();
}

// Has to run after each change of active values, or the plain fields keep the old ones. The four
// numeric items must exist, as getActiveInt() throws for a missing key.
void Config::refreshCaches() {
    logLevel = getActiveInt("logLevel");
    maxMBytesInSpoolDir = getActiveInt("maxMBytesInSpoolDir");
    maxMBytesPerSession = getActiveInt("maxMBytesPerSession");
    reservedMBytes = getActiveInt("reservedMBytes");
    // Before the item exists (during construction) debug stays "".
    int index = findItem("debug");
    debugText.set(index >= 0 && items[index]->isString() ? items[index]->activeText() : "");
    debug = debugText.get();
}

// ---- Recorded problem --------------------------------------------------------

void Config::setProblem(int level, const char* message, const char* help) {
    std::lock_guard<std::mutex> lock(mutex);
    // An equal level does not replace either: after a first problem of level 100 a second one is
    // dropped, while 100 does replace 80.
    if (errorLevel >= level) return;
    errorMessage.assign(message != nullptr ? message : "");
    errorHelp.assign(help != nullptr ? help : "");
    errorLevel = level;
}

void Config::setProblem(int level, const String& message, const String& help) {
    setProblem(level, message.cString(), help.cString());
}

// Copies the fields under one lock, so level and texts belong to the same problem. A null argument
// skips that field.
void Config::getProblem(int* level, String* message, String* help) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level != nullptr) *level = errorLevel;
    if (message != nullptr) message->assign(errorMessage);
    if (help != nullptr) help->assign(errorHelp);
}

void Config::clearProblem() {
    std::lock_guard<std::mutex> lock(mutex);
    errorLevel = 0;
    errorMessage.assign("");
    errorHelp.assign("");
}
