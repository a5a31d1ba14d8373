// The reply lines of the command protocol: final replies, tagged lines and
// coded lines.  Every line is written with one write() so that lines of a
// reply never interleave with anything else written to the connection.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/Log.h"
#include "server/Server.h"

namespace {

// Longest text of a formatted line; longer results are cut.
constexpr int maxText = 8191;

void cutAtNewline(std::string& text) {
    size_t lf = text.find('\n');
    if (lf != std::string::npos) text.resize(lf);
}

std::string format(const char* fmt, va_list args) {
    char buffer[maxText + 1];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    std::string text(buffer);
    cutAtNewline(text);
    return text;
}

}  // namespace

void Server::sendRaw(const char* data, int length) {
    if (offline || fd < 0) return;
    // A failed or short write is not retried: the client has gone, and the
    // next read meets the end of the stream.
    ssize_t written = ::write(fd, data, length);
    (void)written;
}

void Server::reply(const char* kind, const char* fmt, va_list args) {
    if (offline) return;
    if (openCommands == 0) {
        theLog.note("error: openCommands = %d", openCommands);
        return;
    }
    std::string line = kind;
    line += format(fmt, args);
    line += '\n';
    sendRaw(line.data(), static_cast<int>(line.size()));
    --openCommands;
}

void Server::ok(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    reply("OK ", fmt, args);
    va_end(args);
}

void Server::error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    reply("ERR ", fmt, args);
    va_end(args);
}

namespace {

bool suppressed(const Server& server, const char* tag) {
    if (server.offline) return true;
    if (strcmp(tag, "CDRECORD") == 0 && !server.showCdrecord) return true;
    if (strcmp(tag, "MKISOFS") == 0 && !server.showMkisofs) return true;
    return false;
}

}  // namespace

void Server::toClientf(const char* tag, const char* fmt, ...) {
    if (suppressed(*this, tag)) return;
    va_list args;
    va_start(args, fmt);
    std::string line = tag;
    line += ' ';
    line += format(fmt, args);
    va_end(args);
    line += '\n';
    sendRaw(line.data(), static_cast<int>(line.size()));
}

void Server::toClient(const char* tag, String* text) {
    std::unique_ptr<String> owned(text);
    if (suppressed(*this, tag)) return;
    const char* s = owned ? owned->cString() : "";
    if (strchr(s, '\n') != nullptr) {
        theLog.log(1, "Server::toClient: str contains \\n");
        return;
    }
    std::string line = tag;
    line += ' ';
    line += s;
    line += '\n';
    sendRaw(line.data(), static_cast<int>(line.size()));
}

void Server::sendCoded(int code, String* text, int level) {
    std::unique_ptr<String> owned(text);
    if (offline) return;
    std::string line = std::to_string(code);
    line += ' ';
    line += owned ? owned->cString() : "";
    cutAtNewline(line);
    if (level <= 9) theLog.log(level, line.c_str());
    line += '\n';
    sendRaw(line.data(), static_cast<int>(line.size()));
}
