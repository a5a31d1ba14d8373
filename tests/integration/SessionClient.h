#ifndef TARVEX_TESTS_INTEGRATION_SESSIONCLIENT_H
#define TARVEX_TESTS_INTEGRATION_SESSIONCLIENT_H

// What the session and upload tests say to a daemon: one command line with
// its raw data and the reply, accounts made through "newAccount", and looks
// at the files the daemon leaves behind.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "integration/DaemonFixture.h"

namespace sessionclient {

using Lines = std::vector<std::string>;
using Connection = DaemonFixture::Connection;

// One command line (plus raw data after it); the reply lines.
inline Lines cmd(Connection& c, const std::string& line, const std::string& data = "") {
    c.send(line + "\n" + data);
    return c.readReply();
}

// The final reply line, "" when there was none.
inline std::string last(const Lines& reply) { return reply.empty() ? "" : reply.back(); }

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Creates the account through "newAccount" (the daemon mails the password
// to the fixture's stand-in) and returns the password, "" when no mail came.
inline std::string newAccount(DaemonFixture& daemon, Connection& c, const std::string& user) {
    if (last(cmd(c, "setProtocol 4")) != "OK ") return "";
    if (last(cmd(c, "newAccount " + user + " " + user + "@example.org")) != "OK added") return "";
    std::string mail = DaemonFixture::readFile(daemon.mailInputPath());
    size_t at = mail.find("Password: ");
    return at == std::string::npos ? "" : mail.substr(at + 10, 8);
}

// The reply to logging in on c.
inline std::string login(Connection& c, const std::string& user, const std::string& password) {
    if (last(cmd(c, "setProtocol 4")) != "OK ") return "setProtocol failed";
    return last(cmd(c, "login " + user + " " + password));
}

}  // namespace sessionclient

#endif
