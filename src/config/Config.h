#ifndef TARVEX_CONFIG_CONFIG_H
#define TARVEX_CONFIG_CONFIG_H

#include <mutex>
#include <string>

#include "config/ConfigItem.h"
#include "config/ConfigStableText.h"
#include "config/WriterInfo.h"
#include "core/String.h"

// Every setting of the server: the typed configuration items (read by key
// through the getters, on every use, so that a reload takes effect at once),
// the fixed settings (plain fields set by special keys of the configuration
// file), the writer table and the recorded configuration problem.
//
// The one instance, `config`, is built before main: it reads the
// configuration files once (the file named by the environment variable
// TarvexdConfig, else /etc/Tarvexd/config, plus its "-root" companion).  A
// failure of that read is recorded as the configuration problem, never
// thrown.
//
// Threads: items and fixed settings are read without a lock while a reload
// rewrites them in place; every const char* handed out (getActiveValue, the
// text accessors, debug) stays valid for the rest of the process.  The item
// table grows only during construction, a read of the files and writer
// detection.  The mutex guards only errorLevel, errorMessage and errorHelp
// for writers (setProblem); readers that need a consistent copy use
// getProblem().  reload() and readFiles() must not run in two threads at
// once (the caller serialises them).
class Config {
public:
    Config();
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // ---- Items -------------------------------------------------------------
    static constexpr int maxItems = 200;
    static constexpr int builtInItemCount = 57;

    // Takes over item.  Throws Exception* "<name> already exists" for a
    // duplicate (the item is then deleted) and "<name>: too many
    // configuration items" when the table is full.
    void addItem(ConfigItem* item);
    // Index of the item (name compared without regard to case), or -1.
    int findItem(const char* key) const;
    ConfigItem* itemAt(int index) const { return items[index]; }
    int getItemCount() const { return itemCount; }
    // The item or Exception* "<key> does not exist".
    ConfigItem* getItem(const char* key) const;

    // Typed getters of the active values.  A missing key throws
    // "<key> does not exist"; an item of another type throws
    // "invalid item in getActiveBoolean" / "...getActiveInt" /
    // "...getActiveValue".  The text of getActiveValue stays valid for the
    // process lifetime.
    bool getActiveBoolean(const char* key) const;
    int getActiveInt(const char* key) const;
    const char* getActiveValue(const char* key) const;

    // Path of an external program by its tool name ("cdrecord", "cdrdao",
    // "mkisofs", "growisofs", "dvd+rw-format", "dvd+rw-mediainfo", "mpg123",
    // "ogg123", "sox", "setScheduler", "verify"), honouring simulation mode
    // and the server's own copies.  The caller owns the result.
    String* getProgramPath(const char* tool) const;

    // For tests and tools: sets the file and active (and editor) value of an
    // item from text, by its type, and refreshes the caches.  Throws the
    // getter and parse messages.
    void setItemFromText(const char* key, const char* text);

    // Cached active values, refreshed after every read of the files.
    int logLevel = 1;
    int maxMBytesInSpoolDir = 4000;
    int maxMBytesPerSession = 800;
    int reservedMBytes = 10;
    const char* debug = "";  // trace categories; never null after construction
    void refreshCaches();

    // ---- Status fields -----------------------------------------------------
    const char* configPath = "";  // the main configuration file
    String configDir;             // directory of configPath, with a trailing "/"

    // Recorded configuration problem: 0 none, 100 error (disc services off),
    // below 100 a note (95 "Reload config pending", 80 start-up warnings).
    int errorLevel = 0;
    String errorMessage;
    String errorHelp;
    // Records the problem when errorLevel is below level (under the mutex).
    void setProblem(int level, const char* message, const char* help);
    void setProblem(int level, const String& message, const String& help);
    // A consistent copy of the three error fields.
    void getProblem(int* level, String* message, String* help);
    // Clears the recorded problem (reload does this itself).
    void clearProblem();

    // Version texts found by the start-up checks, shown on the About page.
    enum { cdrecordVersion, growisofsVersion, mkisofsVersion, mpg123Version,
           ogg123Version, soxVersion, programVersionCount };
    String programVersions[programVersionCount];

    // ---- Fixed settings ----------------------------------------------------
    const char* getAccountsFile() const { return accountsFile.get(); }
    const char* getCdrecordArgs() const { return cdrecordArgs.get(); }
    const char* getDefaultFilesDir() const { return defaultFilesDir.get(); }
    int getDefaultSpeed() const { return defaultSpeed; }
    const char* getEMailOnError() const { return eMailOnError.get(); }  // null = unset
    const char* getGreetingFile() const { return greetingFile.get(); }
    const char* getGroup() const { return group.get(); }
    int getGroupId() const { return groupId; }
    const char* getHomeDir() const { return homeDir.get(); }
    bool getImageOnTheFly() const { return imageOnTheFly; }
    bool getLaser() const { return laser; }
    int getMaxCopies() const { return maxCopies; }
    int getMaxSpeed() const { return maxSpeed; }
    const char* getMkisofsArgs() const { return mkisofsArgs.get(); }
    const char* getOrganization() const { return organization.get(); }
    bool getRemoveSessions() const { return removeSessions; }
    unsigned short getStatusPortNo() const { return statusPortNo; }
    const char* getUser() const { return user.get(); }
    int getUserId() const { return userId; }
    int getWaitForCD() const { return waitForCD; }
    const char* getWaitForCDFile() const { return waitForCDFile.get(); }

    // ---- Writer table --------------------------------------------------------
    // Writer table, filled by scanWriters() (ConfigDetection.cpp).
    static constexpr int maxWriters = 20;
    WriterInfo writers[maxWriters];
    int writerCount = 0;
    bool cdReaderFound = false;
    // maxSpeed is also a fixed setting (see the list of fixed settings).
    int maxSpeed = 8;
    void scanWriters();
    void inquireWriter(int index);
    String* deviceFileFor(int index);

    // Start-up environment checks (ConfigChecks.cpp).
    void checkCopy(const char* tool);
    void checkRunAsRoot(const char* path);
    void checkGrowisofs();
    void checkMkisofs();
    void checkCdrecord();
    void checkForResMgrPatch(const char* tool);
    void probeGracetime();
    void checkRawDevices();
    void checkMpg123();
    void checkOgg123();
    void checkSox();
    void checkPermissions();   // reload step 9, only when not running as uid 0
    void chownLogFiles();

    // ---- Reading and writing the files -------------------------------------
    // Reads both files again and runs the start-up checks and the writer
    // detection.  Problems are recorded (errorLevel 100), never thrown.
    void reload();
    // Creates missing companion files (main file, greeting, waitForCD), reads
    // the main and the root file, activates the values.  Bad lines are
    // recorded as the problem; a file that cannot be created or a missing
    // main file throws.
    void readFiles();
    // Reads one file.  The main file resets the items' line numbers, editor
    // values and messages and the writer count first; a missing root file is
    // no error.  "user" and "group" lines count only in the root file.
    void readFile(const char* path, bool rootFile);
    // Applies one setting (line numbers count for the "already set" check).
    void setKey(int line, const char* key, const char* value, bool rootFile = false);
    // Creates the main file with all current settings.
    void writeGeneratedFile();
    // The same listing as an HTML page; the caller owns the result.
    String* renderHtml();
    // Writes the file values back into the existing main file, keeping
    // comments, unknown lines and fixed-setting lines.  Replaces the file
    // atomically.
    void rewriteFile();
    // The editor password: first line of configDir + "password", or the
    // build's default editor password when there is no such file.  The
    // caller owns the result.
    String* readPassword();
    // Replaces the password file atomically (mode 0600, owned by the
    // server's user).  Throws "Cannot write password to <path>".
    void writePassword(const char* text);
    static const char* defaultEditorPassword();

    // For tests: builds the whole object again as at start-up (configPath
    // from TarvexdConfig, defaults, items, user and group, the files, the
    // editor password).  Not for use while other threads read items.
    void reinitialize();

    // ---- User and group look-ups ("/etc/passwd", "/etc/group") -------------
    // Unknown names throw "Unknown group: <name>" / "Unknown user: <name>";
    // unknown ids give null.  The caller owns returned texts.
    static int groupIdOf(const char* name);
    static String* groupNameOf(int id);
    static int userIdOf(const char* name);
    static String* userNameOf(int id);

private:
    void initialize();
    void clearItems();
    void addBuiltInItems();
    void setFixedDefaults();
    void lookUpUserAndGroup();
    void ensureEditorPassword();
    void activateAll();
    void resetItemsForRead();
    void recordReadError(const char* path, int line, const char* key,
                         const char* value, const char* message);
    void writeCompanionFile(const char* path, const char* firstLines);
    void appendListing(std::string* out, bool html);
    std::string listingFixedValue(const char* key) const;
    void runChecks();
    String* passwordPath() const;

    ConfigItem* items[maxItems] = {};
    int itemCount = 0;

    ConfigStableText configPathText;
    ConfigStableText accountsFile;
    ConfigStableText cdrecordArgs;
    ConfigStableText defaultFilesDir;
    int defaultSpeed = 4;
    ConfigStableText eMailOnError;
    ConfigStableText greetingFile;
    ConfigStableText group;
    int groupId = 0;
    ConfigStableText homeDir;
    bool imageOnTheFly = true;
    bool laser = true;
    int maxCopies = 10;
    ConfigStableText mkisofsArgs;
    ConfigStableText organization;
    bool removeSessions = false;
    unsigned short statusPortNo = 0;
    ConfigStableText user;
    int userId = 0;
    int waitForCD = 10;
    ConfigStableText waitForCDFile;
    ConfigStableText debugText;

    std::mutex mutex;  // errorLevel, errorMessage, errorHelp
};

extern Config config;

#endif
