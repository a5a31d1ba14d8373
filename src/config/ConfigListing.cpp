// The listing of all settings: the generated configuration file, its HTML
// form, and writing the editor's values back into an existing file.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigAtomicFile.h"
#include "config/ConfigLine.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

const char* onOff(bool b) { return b ? "on" : "off"; }

// textOf() returns a new String, which is deleted here after its text has been copied.
std::string textOfValue(const Object* value) {
    std::unique_ptr<String> text(ConfigItem::textOf(value));
    return text->cString();
}

// Works character by character, so the "&" of an inserted entity is not escaped again: "a<b"
// becomes "a&lt;b".
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// One line of the listing.
enum RowKind {
    heading,   // key is the heading text
    item,      // the item's active value
    program,   // the path getProgramPath(extra) gives
    fixed,     // a fixed setting
    comment,   // key is a "#" comment key, extra its example value
};

// textOnly rows are left out of the HTML page; dvdOnly rows appear in both forms, but only while
// DVDSupport is active.
enum RowCondition { always, textOnly, dvdOnly };

// The meaning of extra depends on kind. Rows that omit it and the condition get a null pointer and
// always.
struct Row {
    RowKind kind;
    const char* key;
    const char* extra = nullptr;
    RowCondition condition = always;
};

// The order here is the order of the output. An item row needs an existing item of that name,
// because appendListing() uses the result of getItem() directly, and a fixed row needs a branch in
// listingFixedValue().
const Row listing[] = {
    {heading, "# 1. Features"},
    {item, "audioCDSupport"},
    {item, "burnProof"},
    {item, "cdrdao"},
    {item, "copySupport"},
    {fixed, "imageOnTheFly"},
    {fixed, "laser"},
    {item, "MP3decoding"},
    {item, "simulation"},
    {item, "verify"},
    {heading, "# 2. Server"},
    {fixed, "group", nullptr, textOnly},
    {fixed, "user", nullptr, textOnly},
    {item, "portNo"},
    {fixed, "statusPortNo"},
    {item, "maxOpenConnections"},
    {heading, "# 3. Directories"},
    {item, "exportDir"},
    {fixed, "homeDir"},
    {item, "logDir"},
    {item, "spoolDir"},
    {heading, "# 4. Cache"},
    {item, "maxMBytesInSpoolDir"},
    {item, "maxMBytesPerSession"},
    {item, "maxOpenSessions"},
    {item, "reservedMBytes"},
    {heading, "# 5. CD-ROM(s) and CD-writer(s)"},
    {fixed, "CDwriters"},
    {fixed, "defaultSpeed"},
    {fixed, "maxSpeed"},
    {heading, "# 6. Programs"},
    {program, "cdrdaoPath", "cdrdao"},
    {program, "cdrecordPath", "cdrecord"},
    {program, "dvd+rw-formatPath", "dvd+rw-format", dvdOnly},
    {program, "dvd+rw-mediainfoPath", "dvd+rw-mediainfo", dvdOnly},
    {program, "growisofsPath", "growisofs", dvdOnly},
    {item, "mkisofsPath"},
    {item, "mpg123Path"},
    {item, "ogg123Path"},
    {item, "soxPath"},
    {heading, "# 7. Options"},
    {item, "anonymousUse"},
    {fixed, "cdrecordArgs"},
    {comment, "#debug", "Process,Server::noDisc()"},
    {comment, "#defaultFilesDir", "/etc/Tarvexd/default_files"},
    {item, "ejectOnDone"},
    {item, "ejectOnReservation"},
    {fixed, "eMailOnError", "root@localhost"},  // the example address when unset
    {item, "logLevel"},
    {item, "logoURL"},
    {fixed, "maxCopies"},
    {fixed, "organization"},
    {fixed, "removeSessions"},
    {item, "showUsers"},
    {fixed, "waitForCD"},
};

}  // namespace

// The text of a fixed setting of the listing.
std::string Config::listingFixedValue(const char* key) const {
    // Copied into a std::string so that == compares the text and not the pointers. Unlike in
    // setKey(), case matters here.
    std::string k = key;
    if (k == "imageOnTheFly") return onOff(imageOnTheFly);
    if (k == "laser") return onOff(laser);
    if (k == "group") return group.get();
    if (k == "user") return user.get();
    if (k == "statusPortNo") return std::to_string(statusPortNo);
    if (k == "homeDir") return homeDir.get();
    if (k == "defaultSpeed") return std::to_string(defaultSpeed);
    if (k == "maxSpeed") return std::to_string(maxSpeed);
    if (k == "cdrecordArgs") return cdrecordArgs.get();
    if (k == "maxCopies") return std::to_string(maxCopies);
    if (k == "organization") return organization.get();
    if (k == "removeSessions") return onOff(removeSessions);
    if (k == "waitForCD") return std::to_string(waitForCD);
    if (k == "eMailOnError") return eMailOnError.get() != nullptr ? eMailOnError.get() : "";
    // Names are joined as in "X-1;Y-1". Before a scan has found drives the result is "auto".
    if (k == "CDwriters") {
        std::string names;
        for (int i = 0; i < writerCount && i < maxWriters; i++) {
            if (i > 0) names += ";";
            names += writers[i].configName.cString();
        }
        return names.empty() ? "auto" : names;
    }
    // A key without a branch above is listed with an empty value.
    return "";
}

// Walks the listing table once for either form and appends to out, so callers can write their own
// beginning and end around it.
void Config::appendListing(std::string* out, bool html) {
    bool dvd = getActiveBoolean("DVDSupport");
    for (const Row& row : listing) {
        if ((row.condition == textOnly && html) || (row.condition == dvdOnly && !dvd)) continue;
        if (row.kind == heading) {
            *out += html ? std::string("<h2>") + row.key + "</h2>\n"
                         : std::string("\n") + row.key + "\n\n";
            continue;
        }
        // Keys and headings are constants of the table and go out unescaped; the value is escaped
        // in the HTML form.
        std::string key = row.key;
        std::string value;
        switch (row.kind) {
        case item: value = textOfValue(getItem(row.key)->activeValue); break;
        case program: {
            // getProgramPath() hands over a String that has to be deleted after its text is
            // copied.
            std::unique_ptr<String> path(getProgramPath(row.extra));
            value = path->cString();
            break;
        }
        case comment: value = row.extra; break;
        // Only fixed rows get here, as headings were finished above.
        default:
            // An unset address is listed as a comment with the example, so reading the generated
            // file back does not set it.
            if (key == "eMailOnError" && eMailOnError.get() == nullptr) {
                key = "#eMailOnError";
                value = row.extra;
            } else {
                value = listingFixedValue(row.key);
            }
        }
        *out += html ? key + " = " + htmlEscaped(value) + "<br>\n" : key + "=" + value + "\n";
    }
}

// Called by readFiles() when the main file is missing or empty. It lists the values in force at
// that moment, and the read that follows takes them from the file again.
void Config::writeGeneratedFile() {
    std::string text = "# Configuration of Tarvexd\n# See config.html for details\n\n";
    appendListing(&text, false);
    // Created as open(..., 0644) would create it: the umask applies.
    mode_t mode = 0644 & ~ConfigAtomicFile::currentUmask();
    if (!ConfigAtomicFile::replace(configPath, text.data(), text.size(), mode, userId, groupId))
        throw new Exception("Cannot create configFile %s", configPath);
}

// Builds the page from the active values, so editor changes not yet activated do not show. The
// caller owns the returned String.
String* Config::renderHtml() {
    std::string page =
        "<html>\n<head><title>Configuration of Tarvexd</title></head><body>\n\n"
        "<h1># Configuration of Tarvexd</h1>\n\n";
    appendListing(&page, true);
    page += "</body>\n</html>\n";
    return new String(page.c_str());
}

// ---- Writing the editor's values back ---------------------------------------

namespace {

// Offset of the first line whose key (a leading "#" counting as part of it)
// is name, compared without regard to case; npos if there is none.
size_t findLine(const std::string& text, const std::string& name) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = 0;
        // keyEnd() counts from the start of this line, so pos has to be added to its offsets. It
        // does not run past the newline, so a blank line gives an empty key.
        size_t end = ConfigLine::keyEnd(text.c_str() + pos, &start);
        // The lengths are compared first; otherwise "logDir" would also match a longer key that
        // begins with it.
        if (end - start == name.size() &&
            strncasecmp(text.c_str() + pos + start, name.c_str(), name.size()) == 0)
            return pos;
        size_t newline = text.find('\n', pos);
        if (newline == std::string::npos) break;
        pos = newline + 1;
    }
    return std::string::npos;
}

// The newline itself is not part of the line, so replacing up to this offset keeps it. A last line
// without one ends at the end of the text.
size_t lineEnd(const std::string& text, size_t pos) {
    size_t newline = text.find('\n', pos);
    return newline == std::string::npos ? text.size() : newline;
}

bool endsWith(const std::string& s, const char* suffix) {
    // The size test below must come first, as s.size() - n would wrap around for a text shorter
    // than the suffix.
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool readWhole(const char* path, std::string* text, struct stat* st) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Taken from the open descriptor, so mode and owner belong to the very file whose content is
    // read.
    bool ok = fstat(fd, st) == 0;
    text->reserve(10000);
    char buffer[8192];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated and not taken as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Zero is the end of the file and leaves ok true; a negative count has just cleared it.
        if (n <= 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

}  // namespace

// Edits the existing text item by item instead of generating it anew, so comments, unknown lines
// and the order of the file survive. The values come from fileValue, so the editor's values must
// have been copied there before.
void Config::rewriteFile() {
    std::string text;
    // Filled by readWhole() and used at the end, where the replaced file gets the permission bits
    // and owner of the old one.
    struct stat st;
    if (!readWhole(configPath, &text, &st)) throw new Exception("Cannot open %s", configPath);
    // Lines appended below would otherwise run into an unfinished last line. The removal of a
    // "device." line also counts on a newline being there.
    if (!text.empty() && text.back() != '\n') text += '\n';

    for (int i = 0; i < itemCount; i++) {
        ConfigItem* item = items[i];
        std::string name = item->name.cString();
        // These two items are left out, so any lines the file has for them stay as they are.
        if (name == "gracetime" || name == "password") continue;
        std::string value = textOfValue(item->fileValue);
        // A value never spills into a line of its own.
        value = value.substr(0, value.find_first_of("\r\n"));
        std::string newLine = name + "=" + value;

        size_t pos = findLine(text, name);
        // As when the file is read, "device." is matched without regard to
        // case.
        if (pos != std::string::npos && strncasecmp(name.c_str(), "device.", 7) == 0) {
            // The + 1 removes the newline too, so no blank line is left behind.
            text.erase(pos, lineEnd(text, pos) + 1 - pos);
            // The line moves to the end of the file, or disappears if its speed is 0. Only a CD
            // speed of 0 is kept: "device.X-1.CDR=0" goes and "device.X-1.CD=0" stays. The "=" in
            // the suffix keeps a speed of 10 from matching.
            if (!endsWith(newLine, "=0") || endsWith(newLine, ".CD=0")) text += newLine + "\n";
        } else if (pos != std::string::npos) {
            // Replaced in place even if the value is the default, so a line the user wrote does
            // not vanish.
            text.replace(pos, lineEnd(text, pos) - pos, newLine);
        } else if (!item->fileEqualsDefault()) {
            // A commented line such as "#logDir=/x" is taken over, which puts the setting where
            // its example stood. With a blank after the "#" the key is just "#", so "# logDir" is
            // not matched and the line is appended at the end.
            size_t commented = findLine(text, "#" + name);
            if (commented != std::string::npos)
                text.replace(commented, lineEnd(text, commented) - commented, newLine);
            else
                text += newLine + "\n";
        }
    }

    // A symbolic link stays a link (replace() follows it).
    if (!ConfigAtomicFile::replace(configPath, text.data(), text.size(), st.st_mode & 07777,
                                   static_cast<int>(st.st_uid), static_cast<int>(st.st_gid)))
        throw new Exception("Cannot write %s", configPath);
}
