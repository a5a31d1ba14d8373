// The built-in configuration items: one row per key with its type and
// default.  Where the generated configuration file lists a key is decided by
// the listing in ConfigListing.cpp.

#include "config/Config.h"
#include "core/Integer.h"

namespace {

enum Kind { B, I, S };

struct BuiltIn {
    const char* key;
    Kind kind;
    const char* defaultText;  // "on"/"off" for B, decimal for I
};

// httpDir's default is made from the configuration directory (below).
const BuiltIn builtIns[] = {
    {"anonymousUse", B, "on"},
    {"ATAPIRawDeviceSupport", B, "off"},
    {"audioCDSupport", B, "on"},
    {"burnProof", B, "off"},
    {"cdrdao", B, "on"},
    {"cdrdaoArgs", S, "--source-driver generic-mmc-raw --driver generic-mmc"},
    {"cdrdaoInternalPath", S, "/home/Tarvexd/bin/cdrdao"},
    {"cdrdaoPath", S, ""},
    {"cdrdaoSimulationPath", S, "/home/Tarvexd/bin/cdrdao-dummy"},
    {"cdrecordInternalPath", S, "/home/Tarvexd/bin/cdrecord"},
    {"cdrecordPath", S, ""},
    {"cdrecordSimulationPath", S, "/home/Tarvexd/bin/cdrecord-dummy"},
    {"copySupport", B, "on"},
    {"debug", S, ""},
    {"dvd+rw-formatPath", S, "/usr/bin/dvd+rw-format"},
    {"dvd+rw-formatSimulationPath", S, "/home/Tarvexd/bin/dvd+rw-format-dummy"},
    {"dvd+rw-mediainfoPath", S, "/usr/bin/dvd+rw-mediainfo"},
    {"DVDSupport", B, "on"},
    {"ejectOnDone", B, "on"},
    {"ejectOnReservation", B, "on"},
    {"exportArchive", B, "on"},
    {"exportDir", S, "/etc/Tarvexd/export"},
    {"gracetime", I, "9"},
    {"growisofsPath", S, "/usr/bin/growisofs"},
    {"growisofsSimulationPath", S, "/home/Tarvexd/bin/growisofs-dummy"},
    {"httpDir", S, nullptr},
    {"logDir", S, "/var/log/Tarvexd"},
    {"logLevel", I, "1"},
    {"logoURL", S, "http://@SERVER@:@PORT@/penguin.png"},
    {"managedAccounts", B, "off"},
    {"maxMBytesInSpoolDir", I, "4000"},
    {"maxMBytesPerSession", I, "800"},
    {"maxOpenConnections", I, "10"},
    {"maxOpenSessions", I, "3"},
    {"mkisofsInternalPath", S, "/home/Tarvexd/bin/mkisofs"},
    {"mkisofsPath", S, "/usr/bin/mkisofs"},
    {"MP3decoding", B, "on"},
    {"mpg123Path", S, "/usr/bin/mpg123"},
    {"ogg123Path", S, "/usr/bin/ogg123"},
    {"oggDecoding", B, "on"},
    {"overburnSupport", B, "off"},
    {"overburnSupportArgs", S, "-dao -overburn"},
    {"password", S, ""},
    {"portNo", I, "12411"},
    {"reservedMBytes", I, "10"},
    {"rootGatePath", S, "/usr/bin/Tarvexgate"},
    {"setSchedulerPath", S, "/usr/bin/setScheduler"},
    {"showUsers", B, "on"},
    {"simulation", B, "off"},
    {"soxPath", S, "/usr/bin/sox"},
    {"spoolDir", S, "/var/spool/Tarvexd"},
    {"useUTF8", B, "off"},
    {"verify", B, "on"},
    {"verifyPath", S, "/usr/bin/Tarvexcheck"},
    {"verifySimulationPath", S, "/usr/bin/Tarvexcheck-dummy"},
    {"TarvexappDir", S, "Tarvexapp"},
    {"writeProtection", B, "on"},
};

// Adding or removing a row without changing Config::builtInItemCount to match stops the build
// here.
static_assert(sizeof builtIns / sizeof builtIns[0] == Config::builtInItemCount);

}  // namespace

// Turns each row into a ConfigItem, in table order. configDir must be set before the call, because
// the default of httpDir is built from it.
void Config::addBuiltInItems() {
    for (const BuiltIn& row : builtIns) {
        switch (row.kind) {
        // The second character decides: "on" has 'n' and gives true, "off" has 'f' and gives
        // false. Any other spelling, such as "yes", would count as false.
        case B: addItem(ConfigItem::newBoolean(row.key, row.defaultText[1] == 'n')); break;
        case I: addItem(ConfigItem::newInteger(row.key, Integer::parse(row.defaultText))); break;
        case S:
            // Null and "" differ: cdrecordPath with "" becomes an item with an empty default,
            // while a null text takes the branch below.
            if (row.defaultText != nullptr) {
                addItem(ConfigItem::newString(row.key, row.defaultText));
            } else {
                // No separator is put in, so configDir has to end in a slash: "/etc/x/" gives
                // "/etc/x/http", but "/etc/x" would give "/etc/xhttp".
                String* dir = String::tmp.append(&configDir)->append("http");
                addItem(ConfigItem::newString(row.key, dir->cString()));
                String::free(dir);
            }
            break;
        }
    }
    // Runs once after the loop, when all rows have been added, rather than after each item.
    refreshCaches();
}
