#ifndef TARVEX_SERVER_WORDCODEC_H
#define TARVEX_SERVER_WORDCODEC_H

// The client's encoding of command words and the server's encoding of file
// names in reply lines.  Pure functions over NUL-terminated texts.
class WordCodec {
public:
    // Undoes the word encoding in place (the result is never longer).
    // Protocols 1 to 3 escape with a backslash ("\_" is a blank); protocol 4
    // and above use "%XX" and "%uXXXX", written as UTF-8 when useUTF8 is set.
    static void decode(char* word, int protocol, bool useUTF8);

    // The text encoded for a protocol-4 client ("%20" for a blank, "%E9" for
    // a UTF-8 e acute).  The caller frees the result with free().
    static char* encodeName(const char* text);
};

#endif
