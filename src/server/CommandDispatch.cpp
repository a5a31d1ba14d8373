// Reading, framing and dispatching of command lines, and the cancel filter
// that reads client lines while a job waits.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "server/CommandTable.h"
#include "server/DataCommands.h"
#include "server/AccountPassword.h"
#include "server/Server.h"
#include "server/WordCodec.h"

bool Server::readLineStr() {
    if (inStream == nullptr) return false;
    // fgets writes its terminating NUL into the last byte only when it filled
    // the whole buffer, which tells a full piece from a shorter line even when
    // the line holds NUL bytes.
    lineStr[lineSize - 1] = 1;
    if (fgets(lineStr, lineSize, inStream) == nullptr) {
        lineStr[lineSize - 1] = '\0';
        return false;
    }
    if (lineStr[lineSize - 1] == '\0' && lineStr[lineSize - 2] != '\n') {
        // A line of exactly the longest length: its line end (LF or CR LF)
        // belongs to it.  Left in the stream it would be read as an empty
        // line of its own and earn the client a second reply.
        int c = getc(inStream);
        if (c == '\r' && lineStr[lineSize - 2] != '\r') c = getc(inStream);
        if (c != '\n' && c != EOF) ungetc(c, inStream);
    }
    return true;
}

void Server::readCommand() {
    if (pendingLine) {
        pendingLine = 0;
    } else if (!readLineStr()) {
        theLog.note("fgets(..., inStream) == NULL");
        terminate = 1;
        return;
    }
    CommandLine::cut(lineStr, lineSize);

    if (CommandLine::hasControlCharacters(lineStr)) {
        ++openCommands;
        error("command contains control-characters");
        terminate = 1;
        return;
    }

    try {
        execute();
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        error("%s", owned->cString());
        theLog.log(1, String::tmp.append("exception: ")->append(&owned->message));
    } catch (const char* message) {
        error("%s", message);
        theLog.log(1, String::tmp.append("msg: ")->append(message));
    }
}

void Server::decodeWord(char* word) const {
    WordCodec::decode(word, options.protocol, config.getActiveBoolean("useUTF8"));
}

char* Server::encodeName(const char* text) { return WordCodec::encodeName(text); }

void Server::execute() {
    ++openCommands;
    words.split(lineStr);
    for (int i = 1; i < CommandWords::maxWords; ++i) decodeWord(words.w[i]);

    // The clear password must not reach the log, a project file or a saved
    // line: it is replaced by its hash before anything looks at the line.
    int passwordWord = 0;
    if (strcasecmp(words.w[0], "changePassword") == 0) passwordWord = 1;
    if (strcasecmp(words.w[0], "login") == 0) passwordWord = 2;
    if (passwordWord > 0) {
        if (passwordWord < words.n) {
            char hash[AccountPassword::hashLength + 1];
            AccountPassword::hash(words.w[passwordWord], hash);
            snprintf(words.w[passwordWord], CommandWords::wordSize, "%s", hash);
        }
        CommandLine::rebuild(lineStr, lineSize, words);
    }

    if (strncasecmp(words.w[0], "putFile", 7) == 0 || strcasecmp(words.w[0], "mkdir") == 0) {
        theLog.detail("command: <%s>", lineStr);
    } else {
        theLog.note("command: <%s>", lineStr);
    }
    dispatch();
}

void Server::dispatch() {
    const Command* command = CommandTable::find(words.w[0]);

    if (!isLoggedIn() && !config.getActiveBoolean("anonymousUse") &&
        (command == nullptr || !command->beforeLogin)) {
        // A refused upload's data follows its line; it must not be read as
        // commands.
        DataCommands::discardRefusedUpload(*this);
        throw new Exception("Anonymous use is not permitted.");
    }
    if (projectFile != nullptr && recordIntoProject()) return;
    if (lineStr[0] == '\0') throw new Exception("empty command");
    if (command == nullptr) {
        saveLineStr();
        throw new Exception("unknown command");
    }
    command->handler(*this);
}

bool Server::recordIntoProject() {
    static const char* const recorded[] = {"add", "mkdir", "mv", "rm", "type"};
    for (const char* name : recorded) {
        if (strcasecmp(words.w[0], name) == 0) {
            fprintf(projectFile, "%s\n", lineStr);
            fflush(projectFile);
            ok("%s", "");
            return true;
        }
    }
    if (strcasecmp(words.w[0], "list") != 0) {
        fclose(projectFile);
        projectFile = nullptr;
    }
    return false;
}

int Server::filterCancel(int hasInput) {
    if (!hasInput) return 0;
    if (!readLineStr()) return hasInput;
    CommandLine::cut(lineStr, lineSize);
    pendingLine = 1;

    char raw[3][lineSize] = {};
    {
        char copy[lineSize];
        memcpy(copy, lineStr, lineSize);
        char* save = nullptr;
        int i = 0;
        for (char* word = strtok_r(copy, " \t\n", &save); word != nullptr && i < 3;
             word = strtok_r(nullptr, " \t\n", &save)) {
            snprintf(raw[i++], lineSize, "%s", word);
        }
    }

    if (strcasecmp(raw[0], "setBurnOffline") == 0) {
        offline = 1;
        options.burnOffline = 1;
        theLog.note("Server::filterCancel: setBurnOffline");
        return 0;
    }
    if (strcasecmp(raw[0], "setAcceptEmptyCD") == 0) {
        pendingLine = 0;
        options.rejectEmptyCD = 0;
        theLog.note("Server::filterCancel: setAcceptEmptyCD");
        loadWriter();
        return 0;
    }
    if (strcasecmp(raw[0], "setAcceptKey") == 0) {
        pendingLine = 0;
        std::string key(raw[1][0] != '\0' ? raw[1] : "default");
        if (key.size() > BurnOptions::maxKeyLength) key.resize(BurnOptions::maxKeyLength);
        options.acceptKey.assign(key.c_str());
        theLog.note("Server::filterCancel: setAcceptKey <%s>", key.c_str());
        loadWriter();
        return 0;
    }
    if (strcasecmp(raw[0], "setAcceptWithoutUserID") == 0) {
        pendingLine = 0;
        options.rejectWithoutUserID = 0;
        theLog.note("Server::filterCancel: setAcceptWithoutUserID");
        loadWriter();
        return 0;
    }
    return hasInput;
}

void Server::checkPath(const char* path) {
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            throw new Exception("file name contains /../");
        }
        p = end;
    }
}
