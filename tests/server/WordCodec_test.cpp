/*
 * Checks the two directions of WordCodec: decoding the words of a command by protocol version, and
 * encoding names for replies. Tables pair each input with its expected text, and a last test sends
 * one name through both directions. Decoding rewrites the caller's buffer, while encoding returns
 * a new string that the caller frees.
 */
#include "server/WordCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct DecodeCase {
    int protocol;
    bool useUTF8;
    const char* word;
    const char* decoded;
};

// A broken percent escape becomes "_" and uses up only part of what follows: in "%zy" the
// underscore replaces "%z" and the y stays. A lone "%" at the end is dropped. Without UTF-8 a
// character has to fit one byte, so %uFFFF turns into "_".
TEST(WordCodecTest, DecodesEveryProtocolVersion) {
    const DecodeCase cases[] = {
        // Versions 1 to 3: backslash escapes.
        {1, false, "my\\_file", "my file"},
        {1, false, "a\\\\b", "a\\b"},
        {3, false, "\\x\\y", "xy"},
        {1, false, "end\\", "end"},
        {1, false, "50%20", "50%20"},
        // Version 4: percent escapes.
        {4, false, "my%20file", "my file"},
        {4, false, "%41", "A"},
        {4, false, "%6a%6A", "jj"},
        {4, false, "%zy", "_y"},
        {4, false, "%4z!", "_z!"},
        {4, false, "%00x", "_x"},
        {4, false, "%u0000", "_"},
        {4, false, "%uZZZZ", "_ZZZ"},
        {4, false, "tail%", "tail"},
        {4, false, "%4", "_"},
        {4, false, "%u", "_"},
        {4, false, "%E9", "\xe9"},
        {4, true, "%E9", "\xc3\xa9"},
        {4, false, "%u00E9", "\xe9"},
        {4, true, "%u00E9", "\xc3\xa9"},
        {4, true, "%uFFFF", "\xef\xbf\xbf"},
        {4, false, "%uFFFF", "_"},
        {4, true, "%u20AC", "\xe2\x82\xac"},
        {4, false, "%u0041", "A"},
        {5, false, "a\\_b", "a\\_b"},
    };
    for (const DecodeCase& c : cases) {
        char word[64];
        // decode works in place, so the literal is first copied to writable memory.
        strcpy(word, c.word);
        WordCodec::decode(word, c.protocol, c.useUTF8);
        EXPECT_EQ(std::string(word), std::string(c.decoded))
            << "protocol " << c.protocol << " utf8 " << c.useUTF8 << " word " << c.word;
    }
}

TEST(WordCodecTest, EncodesNamesForReplyLines) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"caf\xc3\xa9", "caf%E9"},
        {"caf\xe9", "caf%E9"},
        // Three-byte characters count only when their second byte has the
        // bit 0x20 set, as the clients expect; others go byte by byte.
        {"\xe1\xa0\x80", "%u1800"},
        {"\xe2\x82\xac", "%E2%82%AC"},
        {"\xc4\x80", "%u0100"},
        {"tab\there", "tab%09here"},
        {"\x7f", "%7F"},
    };
    for (const auto& c : cases) {
        char* encoded = WordCodec::encodeName(c.text);
        EXPECT_STREQ(encoded, c.encoded) << c.text;
        free(encoded);
    }
}

TEST(WordCodecTest, EncodedNamesDecodeToTheOriginalUTF8) {
    const char* name = "Le caf\xc3\xa9 100% \xe1\xa0\x80.mp3";
    char* encoded = WordCodec::encodeName(name);
    char word[256];
    strcpy(word, encoded);
    free(encoded);
    // UTF-8 output is needed to get the name back: %E9 came from two bytes and becomes two again
    // only with useUTF8 set.
    WordCodec::decode(word, 4, true);
    EXPECT_STREQ(word, name);
}

}  // namespace
