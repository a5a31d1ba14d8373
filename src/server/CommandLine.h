#ifndef TARVEX_SERVER_COMMANDLINE_H
#define TARVEX_SERVER_COMMANDLINE_H

// Framing of client command lines: pure functions over a line buffer, so the
// protocol rules can be tested without a socket.

// Size of a command line buffer; a line holds at most lineSize - 1 bytes.
constexpr int lineSize = 1024;

// The words of one command line: at most five, each at most wordSize - 1
// bytes; words after the fifth are ignored.  w[0] is the command name.
struct CommandWords {
    static const int maxWords = 5;
    static const int wordSize = 2048;

    char w[maxWords][wordSize] = {};
    int n = 0;  // words found; 0 for an empty or blank line

    // Number of arguments after the command name (at most four).
    int args() const { return n > 0 ? n - 1 : 0; }

    // Splits `line` at white space; all words start empty.
    void split(const char* line);
};

class CommandLine {
public:
    // Cuts the line at its first LF, CR or NUL and clears the rest of the
    // buffer, so that nothing typed before (a clear password) survives
    // behind the line.  Returns the length of the line.
    static int cut(char* line, int size);

    // True when a byte of the NUL-terminated line is 0x1F or below.
    static bool hasControlCharacters(const char* line);

    // Rebuilds the line from the words joined by single blanks (at most
    // size - 1 bytes) and clears the rest of the buffer.
    static void rebuild(char* line, int size, const CommandWords& words);

    // Whole-word number parsers for command arguments: an optional sign and
    // digits only, within the range of the result.  False for anything else
    // (empty, trailing text, overflow); *value is then left alone.
    static bool parseDecimal(const char* text, int* value);
    static bool parseDecimal(const char* text, long long* value);
    static bool parseOctal(const char* text, int* value);
};

#endif
