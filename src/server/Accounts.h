#ifndef TARVEX_SERVER_ACCOUNTS_H
#define TARVEX_SERVER_ACCOUNTS_H

#include <mutex>
#include <string>

#include "core/String.h"

// The server's own user accounts, kept in a text file (the fixed setting
// accountsFile, by default "accounts" in the configuration directory), one
// account per line:
//
//     userID:passwordHash:eMailAddress
//
// The hash is the stored form of AccountPassword.  No field can hold ":";
// every ":" in a value is written and looked up as "_", and so are LF and CR,
// which would otherwise let a value start a line (an account) of its own.
// Lines that do not give three non-empty fields are ignored, so comments are
// possible; the first line of a user ID wins on reading, writing replaces
// every line of it.
//
// Nothing is held in memory between operations: the file is read anew every
// time, so the administrator may edit it while the server runs.  Rewrites go
// through a temporary file and a rename (AccountFile), so a reader never sees
// a half-written file and a failed write leaves the old one in place.
//
// Threads: `lock` serialises checkPassword, add, changePassword and remove
// (RAII guard, released on every exit).  getByID takes no lock; it is safe
// beside a running rewrite because the rename replaces the file whole.  The
// file is not locked against other processes.
//
// Failures are Exception* with the texts given at each operation.
class Accounts {
public:
    // The path is config.getAccountsFile(), read on every operation.
    Accounts();
    // A fixed path, for tests and tools.
    explicit Accounts(const char* path);
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    // Fills hash and address (buffers of size bytes) with the account's
    // fields, each cut to size - 1 bytes; both empty when id is not found.
    // size below 20: "Accounts::getByID: size = <size>."; file not readable:
    // "Cannot open <path>.".
    void getByID(const char* id, char* hash, char* address, int size);

    // Returns when the account exists and its hash equals hash exactly;
    // otherwise "Unknown user." or "Invalid password." (or getByID's texts).
    void checkPassword(const char* id, const char* hash);

    // Appends the account.  "ID already in use." when id exists, "Cannot
    // write to the accounts file." when the file cannot be appended to; a
    // missing file fails in getByID with "Cannot open <path>.".
    void add(const char* id, const char* hash, const char* address);

    // Gives the account a new hash and keeps its address.  An id that is not
    // in the file leaves the file as it is.  "Cannot open <path>" / "Cannot
    // write <path>" when the file cannot be read or replaced.
    void changePassword(const char* id, const char* newHash);

    // Deletes every line of id; same failures as changePassword.
    void remove(const char* id);

    // The start-up and reload steps clear and rebuild the services that
    // depend on the configuration.  Accounts cache nothing, so both only
    // wait for an operation that is running.
    void clear();
    void rebuild();

    // The file the next operation works on.
    const char* getPath() const;

    // value with every ":", LF and CR replaced by "_".
    static std::string clean(const char* value);

private:
    void replaceLine(const std::string& id, const std::string& newLine);

    std::mutex lock;
    std::string fixedPath;  // empty: take the path from the configuration
};

extern Accounts theAccounts;

#endif
