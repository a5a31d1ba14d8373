/*
 * Looks up and changes user accounts by going to the accounts file on each call. getByID scans
 * line by line up to the first match; add appends after such a lookup, while password changes and
 * removals rewrite the whole text through replaceLine. Both helpers are called with lock held, and
 * as std::mutex is not recursive, neither may take it. IDs and new values pass through clean
 * before they are compared or written, so both sides agree.
 */
#include "server/Accounts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/UniqueFile.h"
#include "server/AccountFile.h"

Accounts theAccounts;

namespace {

struct FreeDeleter {
    void operator()(char* p) const { ::free(p); }
};

// The three fields of an accounts line: each one or more characters other
// than ":" (the last also other than LF); anything after a third ":" is
// ignored.  False when the line does not give all three.
bool splitLine(const char* line, size_t length, std::string* id, std::string* hash,
               std::string* address) {
    const char* end = line + length;
    const char* p = line;
    std::string* fields[3] = {id, hash, address};
    for (int i = 0; i < 3; ++i) {
        const char* start = p;
        while (p < end && *p != ':' && !(i == 2 && *p == '\n')) ++p;
        if (p == start) return false;
        fields[i]->assign(start, static_cast<size_t>(p - start));
        if (i < 2) {
            // No ":" ended this field: "bob\n" is used up by the first one, so the line is no
            // account.
            if (p == end) return false;
            ++p;  // the ":"
        }
    }
    return true;
}

void copyCut(char* out, const std::string& value, int size) {
    size_t n = value.size();
    // One byte is kept for the NUL: with size 20, a value of 25 bytes is cut to 19.
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(out, value.data(), n);
    out[n] = '\0';
}

}  // namespace

Accounts::Accounts() = default;

Accounts::Accounts(const char* path) : fixedPath(path) {}

const char* Accounts::getPath() const {
    return fixedPath.empty() ? config.getAccountsFile() : fixedPath.c_str();
}

std::string Accounts::clean(const char* value) {
    std::string s = value;
    for (char& c : s) {
        if (c == ':' || c == '\n' || c == '\r') c = '_';
    }
    return s;
}

void Accounts::getByID(const char* id, char* hash, char* address, int size) {
    if (size < 20) throw new Exception("Accounts::getByID: size = %d.", size);
    // Emptied before the open, so both are valid strings even when it throws.
    hash[0] = '\0';
    address[0] = '\0';
    const char* path = getPath();
    UniqueFile file(fopen(path, "re"));
    if (!file) throw new Exception("Cannot open %s.", path);

    // add stored "a:b" as "a_b", so the search needs the same form.
    std::string wanted = clean(id);
    std::string fieldId, fieldHash, fieldAddress;
    // Whole lines, however long: reading in fixed pieces would let the tail
    // of a long line pass for an account of its own.
    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t n;
    bool found = false;
    while ((n = getline(&raw, &capacity, file.get())) >= 0) {
        if (splitLine(raw, static_cast<size_t>(n), &fieldId, &fieldHash, &fieldAddress) &&
            fieldId == wanted) {
            found = true;
            break;
        }
    }
    // getline may move the buffer as lines grow, so ownership is taken once the loop has ended.
    std::unique_ptr<char, FreeDeleter> rawOwner(raw);
    file.reset();
    if (found) {
        copyCut(hash, fieldHash, size);
        copyCut(address, fieldAddress, size);
    }
}

void Accounts::checkPassword(const char* id, const char* hash) {
    std::lock_guard<std::mutex> guard(lock);
    std::string cleanId = clean(id);
    std::string cleanHash = clean(hash);
    char stored[1024];
    char address[1024];
    getByID(cleanId.c_str(), stored, address, sizeof stored);
    // splitLine refuses empty fields, so an empty hash here means no account was found.
    if (stored[0] == '\0') throw new Exception("Unknown user.");
    if (cleanHash != stored) throw new Exception("Invalid password.");
}

void Accounts::add(const char* id, const char* hash, const char* address) {
    // Held from the lookup to the append, so two threads adding one ID cannot both find it free.
    std::lock_guard<std::mutex> guard(lock);
    std::string cleanId = clean(id);
    char stored[1024];
    char storedAddress[1024];
    getByID(cleanId.c_str(), stored, storedAddress, sizeof stored);
    if (stored[0] != '\0') throw new Exception("ID already in use.");
    std::string line = cleanId + ":" + clean(hash) + ":" + clean(address) + "\n";
    if (!AccountFile::appendLine(getPath(), line)) {
        throw new Exception("Cannot write to the accounts file.");
    }
}

void Accounts::changePassword(const char* id, const char* newHash) {
    std::lock_guard<std::mutex> guard(lock);
    std::string cleanId = clean(id);
    char stored[1024];
    char address[1024];
    getByID(cleanId.c_str(), stored, address, sizeof stored);
    // Without an account there is no address to keep; rewriting lines that
    // merely start with the ID would turn them into broken accounts.
    if (stored[0] == '\0') return;
    replaceLine(cleanId, cleanId + ":" + clean(newHash) + ":" + address + "\n");
}

void Accounts::remove(const char* id) {
    std::lock_guard<std::mutex> guard(lock);
    replaceLine(clean(id), "");
}

void Accounts::clear() {
    std::lock_guard<std::mutex> guard(lock);
}

void Accounts::rebuild() {
    std::lock_guard<std::mutex> guard(lock);
}

void Accounts::replaceLine(const std::string& id, const std::string& newLine) {
    const char* path = getPath();
    std::string key = id + ":";
    std::string text;
    if (!AccountFile::readAll(path, &text)) {
        throw new Exception("Cannot open %s", path);
    }
    size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
        if (pos != 0 && text[pos - 1] != '\n') {
            ++pos;  // the ID of another user ends with this one
            continue;
        }
        size_t lf = text.find('\n', pos);
        // The last line may lack its LF; it then reaches to the end of the text.
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        text.replace(pos, end - pos, newLine);
        // Steps past the new line, which starts with key and would otherwise be found again
        // without end. After a removal pos stays where it is, now at the start of the following
        // line, so a duplicate there goes too.
        pos += newLine.size();
    }
    // Also reached when nothing matched: removing an unknown ID writes the same text back.
    if (!AccountFile::replace(path, text)) {
        throw new Exception("Cannot write %s", path);
    }
}
