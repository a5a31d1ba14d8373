/*
 * Handles the commands by which a client describes itself, logs in and manages its account. The
 * handlers read their arguments from s.words and keep the results in the Server object, so later
 * commands build on earlier ones: system and user supply the parts of a user ID, and setProtocol
 * decides how login behaves. Failures leave a handler as a thrown Exception*, in which case its ok
 * answer is not sent.
 */
#include "server/ConnectionCommands.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "server/AccountPassword.h"
#include "server/Accounts.h"
#include "server/CommandLine.h"
#include "server/MailProgram.h"
#include "server/Server.h"

namespace {

void requireArgs(const Server& s, int count) {
    if (s.words.args() != count) throw new Exception("error in command");
}

}  // namespace

void ConnectionCommands::client(Server& s) { s.ok("%s", ""); }

void ConnectionCommands::vm(Server& s) { s.ok("%s", ""); }

void ConnectionCommands::noop(Server& s) { s.ok("%s", ""); }

void ConnectionCommands::quit(Server& s) {
    theLog.note("connection terminated by client");
    // Sets a flag and closes nothing here, so the answer below can still be sent.
    s.terminate = 1;
    s.ok("%s", "");
}

void ConnectionCommands::system(Server& s) {
    // Both words are optional, and a missing one leaves the old value. The name goes into the ID
    // that user builds, so system has to come before it.
    if (s.words.n > 1) s.setText(s.systemName, s.words.w[1]);
    if (s.words.n > 2) s.setText(s.systemVersion, s.words.w[2]);
    s.ok("%s", "");
}

std::string ConnectionCommands::pathSafeUserID(const char* id) {
    std::string safe;
    for (const char* p = id; *p != '\0'; ++p) {
        if (*p == '/') {
            safe += '_';
        } else if (p[0] == '.' && p[1] == '.') {
            // The second dot is skipped with the first, so "a/../b" becomes "a___b" and "..."
            // becomes "_.".
            safe += '_';
            ++p;
        } else {
            safe += *p;
        }
    }
    return safe;
}

void ConnectionCommands::user(Server& s) {
    if (s.words.n > 1 && strcasecmp(s.words.w[1], "noID") != 0) {
        s.setText(s.clientUser, s.words.w[1]);
    }
    if (s.words.n > 2) s.setText(s.clientHost, s.words.w[2]);
    // An ID that is already set is kept, so a second user command changes clientUser and
    // clientHost but not userID. System "Linux", user "ann" and host "pc1" give "Linux-ann-pc1";
    // with "noID" and no earlier user it is "Linux-pc1".
    if (s.userID == Server::unknown) {
        std::string id = s.systemName;
        if (s.clientUser != Server::unknown) {
            id += '-';
            id += s.clientUser;
        }
        id += '-';
        id += s.clientHost;
        s.setText(s.userID, pathSafeUserID(id.c_str()).c_str());
    }
    s.ok("%s", "");
}

void ConnectionCommands::setProtocol(Server& s) {
    int protocol;
    if (s.words.args() != 1 || !CommandLine::parseDecimal(s.words.w[1], &protocol)) {
        throw new Exception("invalid");
    }
    s.options.protocol = protocol;
    // Going back to protocol 1 later does not reset these two.
    if (protocol > 1) {
        s.showCdrecord = 1;
        s.showMkisofs = 1;
    }
    s.ok("%s", "");
}

void ConnectionCommands::login(Server& s) {
    requireArgs(s, 2);
    if (s.options.protocol <= 2) {
        s.ok("LOGIN completed");
        return;
    }
    const char* user = s.words.w[1];
    const char* hash = s.words.w[2];  // the password was replaced by its hash
    // Comes before the assignments, so that an exception from the check leaves userID and
    // passwordHash as they were.
    theAccounts.checkPassword(user, hash);
    s.setText(s.userID, user);
    s.setText(s.passwordHash, hash);
    s.ok("LOGIN completed");
}

const char* ConnectionCommands::userNameProblem(const char* user) {
    static const char* const reserved[] = {"CDinfos", "archive", "bin",      "config",
                                           "connects", "lineStr", "log",     "projects",
                                           "root",    "sessions", "vlog"};
    for (const char* name : reserved) {
        if (strcmp(user, name) == 0) return "reserved user name";
    }
    if (strstr(user, ".log") != nullptr || strstr(user, ".vlog") != nullptr) {
        return "reserved user name";
    }
    // Refusing "-" also keeps account names apart from the IDs built by user, which contain at
    // least one "-".
    if (strpbrk(user, "-:/\\") != nullptr || strstr(user, "..") != nullptr) {
        return "invalid user name";
    }
    return nullptr;
}

void ConnectionCommands::newAccount(Server& s) {
    requireArgs(s, 2);
    const char* user = s.words.w[1];
    const char* address = s.words.w[2];
    if (config.getActiveBoolean("managedAccounts")) {
        throw new Exception("Ask the admin for an account!");
    }
    if (const char* problem = userNameProblem(user)) throw new Exception("%s", problem);
    // An address that a mail program could take for a file or a command is
    // refused before the account exists, as a failed mail would be.
    if (!MailProgram::isPlainAddress(address)) {
        throw new Exception("Sending an eMail to %s failed.", address);
    }

    std::unique_ptr<String> password(AccountPassword::invent());
    char hash[AccountPassword::hashLength + 1];
    AccountPassword::hash(password->cString(), hash);
    // The account is stored before the mail goes out, so a password is not mailed if add throws.
    // When the mail fails, the account is removed again below, and the name is free for another
    // try.
    theAccounts.add(user, hash, address);

    String* message = String::tmp.append("User: ")
                          ->append(user)
                          ->append(", Password: ")
                          ->append(password.get())
                          ->append("\n");
    int status = MailProgram::send(address, "Tarvex Account", message->cString());
    String::free(message);
    if (status != 0) {
        theAccounts.remove(user);
        throw new Exception("Sending an eMail to %s failed.", address);
    }
    s.ok("added");
}

void ConnectionCommands::changePassword(Server& s) {
    requireArgs(s, 1);
    if (!s.isLoggedIn()) throw new Exception("Not logged in.");
    theAccounts.changePassword(s.userID, s.words.w[1]);
    s.ok("%s", "");
}
