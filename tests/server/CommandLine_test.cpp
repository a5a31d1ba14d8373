/*
 * Checks how a received command line is cut at its end, split into words, rebuilt from them, and
 * how number words are parsed. The tests run tables of inputs through CommandWords and the static
 * functions of CommandLine. The buffer tests look past the resulting string as well, because bytes
 * left over from an earlier, longer line count as failures. The number tests also check that a
 * refused word leaves the caller's variable unchanged.
 */
#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(CommandWordsTest, SplitsAtWhiteSpaceIntoAtMostFiveWords) {
    // Words beyond the fifth are dropped, so "a b c d e f g" gives n == 5 and ends at "e". The
    // byte 0xe9 is negative where char is signed and must still count as part of a word.
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"noop", {"noop"}},
        {"  login  user   pass ", {"login", "user", "pass"}},
        {"a b c d e f g", {"a", "b", "c", "d", "e"}},
        {"putFile a\\_b 12 644 0", {"putFile", "a\\_b", "12", "644", "0"}},
        {"x\xe9y z", {"x\xe9y", "z"}},
    };
    for (const SplitCase& c : cases) {
        CommandWords words;
        words.split(c.line);
        ASSERT_EQ(words.n, static_cast<int>(c.words.size())) << c.line;
        for (int i = 0; i < CommandWords::maxWords; ++i) {
            std::string expected = i < words.n ? c.words[i] : "";
            EXPECT_EQ(words.w[i], expected) << c.line << " word " << i;
        }
        // args() leaves out the command word, and an empty line gives 0 rather than -1.
        EXPECT_EQ(words.args(), words.n > 0 ? words.n - 1 : 0);
    }
}

TEST(CommandLineTest, CutStopsAtFirstLineEndAndClearsTheTail) {
    // rawLength is explicit because one input holds a NUL. For "no line end" it is 12, eleven
    // characters plus the NUL, so the cut happens there and not in the filler.
    const struct {
        const char* raw;
        int rawLength;
        const char* line;
    } cases[] = {
        {"noop\r\n", 6, "noop"},
        {"noop\n", 5, "noop"},
        {"noop\rxx\n", 8, "noop"},
        {"ab\0cd\n", 6, "ab"},
        {"\n", 1, ""},
        {"no line end", 12, "no line end"},
    };
    for (const auto& c : cases) {
        char buffer[lineSize];
        // The filler makes any tail byte that cut() fails to clear show up.
        memset(buffer, 'Z', sizeof buffer);
        memcpy(buffer, c.raw, c.rawLength);
        int length = CommandLine::cut(buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(strlen(c.line)));
        EXPECT_STREQ(buffer, c.line);
        for (int i = length; i < lineSize; ++i) ASSERT_EQ(buffer[i], '\0') << c.line << " at " << i;
    }
}

TEST(CommandLineTest, ControlCharactersAreBytesBelow0x20) {
    EXPECT_FALSE(CommandLine::hasControlCharacters("noop"));
    EXPECT_FALSE(CommandLine::hasControlCharacters("caf\xc3\xa9 \x7f\xff"));
    EXPECT_TRUE(CommandLine::hasControlCharacters("no\top"));
    EXPECT_TRUE(CommandLine::hasControlCharacters("\x1f"));
    EXPECT_TRUE(CommandLine::hasControlCharacters("a\x01"));
}

TEST(CommandLineTest, RebuildJoinsWordsAndLeavesNoOldBytesBehind) {
    char line[lineSize];
    memset(line, 0, sizeof line);
    strcpy(line, "login  user  averyveryverylongclearpassword");
    CommandWords words;
    words.split(line);
    // The new line has 22 characters and the old one 43, so without clearing,
    // "verylongclearpassword" would remain behind the NUL.
    strcpy(words.w[2], "HASHHASHHAS");
    CommandLine::rebuild(line, sizeof line, words);
    EXPECT_STREQ(line, "login user HASHHASHHAS");
    for (int i = static_cast<int>(strlen(line)); i < lineSize; ++i) ASSERT_EQ(line[i], '\0');
}

TEST(CommandLineTest, RebuildKeepsAtMost1023Bytes) {
    CommandWords words;
    words.n = 2;
    memset(words.w[0], 'a', 1000);
    words.w[0][1000] = '\0';
    memset(words.w[1], 'b', 1000);
    words.w[1][1000] = '\0';
    char line[lineSize];
    CommandLine::rebuild(line, sizeof line, words);
    // Joined in full the words need 2001 bytes; what fits is 1000 a's, the blank and 22 b's.
    EXPECT_EQ(strlen(line), 1023u);
    EXPECT_EQ(line[1000], ' ');
}

TEST(CommandLineTest, NumbersMustBeWholeWords) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } decimals[] = {
        {"0", true, 0},      {"42", true, 42},   {"-7", true, -7},  {"+3", true, 3},
        {"", false, 0},      {"4x", false, 0},   {" 4", false, 0},  {"x", false, 0},
        {"99999999999", false, 0}, {"-", false, 0},
    };
    for (const auto& c : decimals) {
        // 12345 is a marker that must survive a refused text.
        int value = 12345;
        EXPECT_EQ(CommandLine::parseDecimal(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
    int mode = 0;
    EXPECT_TRUE(CommandLine::parseOctal("644", &mode));
    EXPECT_EQ(mode, 0644);
    EXPECT_FALSE(CommandLine::parseOctal("648", &mode));
    // The pointer type selects the overload; this value does not fit a 32-bit int.
    long long big = 0;
    EXPECT_TRUE(CommandLine::parseDecimal("5000000000", &big));
    EXPECT_EQ(big, 5000000000LL);
}

}  // namespace
