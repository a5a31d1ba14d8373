// Table-driven probes of the parsers that read outside input: thousands of
// pseudo-random inputs from a fixed seed, built from the bytes each parser
// treats specially, checked against the contract in its header.  Under the
// sanitizers any read or write past a buffer fails the run as well.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigLine.h"
#include "core/Exception.h"
#include "core/LineReader.h"
#include "core/UniqueFd.h"
#include "server/CommandLine.h"
#include "server/WordCodec.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"
#include "web/HTTPTokenizer.h"

#include "TestRandom.h"

namespace {

using Random = TestRandom;

// The NUL is appended separately because building a std::string from a literal stops at the first
// NUL.
const std::string kCommandBytes = std::string("aZ09 \t\r\n%u\\_-+%%FfE9") + '\0' + "\xff\x80\x1f";

// A heap copy of exactly the text and its NUL, so that the sanitizer sees a
// single byte written or read past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    // The length comes from size() and not strlen(), so NULs inside the text are copied too.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// Spelled out instead of calling isspace(), which depends on the locale and is undefined for
// negative char values other than EOF.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ---- Command lines ---------------------------------------------------------------

TEST(ParserProbeTest, CommandLineCutSplitAndRebuildStayInTheirBuffers) {
    Random random(1);
    for (int round = 0; round < 2000; ++round) {
        // A full buffer of bytes, not necessarily holding a NUL.
        std::string raw = random.bytes(lineSize, kCommandBytes);
        // Allocated at exactly lineSize bytes, so an access to the byte after it is reported.
        std::unique_ptr<char[]> line(new char[lineSize]);
        memcpy(line.get(), raw.data(), lineSize);
        int length = CommandLine::cut(line.get(), lineSize);
        ASSERT_GE(length, 0);
        // Strictly less, because the NUL needs a place even when the raw bytes hold neither a line
        // end nor a NUL.
        ASSERT_LT(length, lineSize);
        ASSERT_EQ(static_cast<size_t>(length), strlen(line.get()));
        for (int i = length; i < lineSize; ++i) ASSERT_EQ('\0', line[i]) << "round " << round;
        for (int i = 0; i < length; ++i) {
            ASSERT_TRUE(line[i] != '\n' && line[i] != '\r');
        }
        bool controls = false;
        // The cast keeps bytes from 0x80 up from comparing as negative numbers where char is
        // signed, which would count them as control characters.
        for (int i = 0; i < length; ++i) controls |= static_cast<unsigned char>(line[i]) <= 0x1F;
        ASSERT_EQ(controls, CommandLine::hasControlCharacters(line.get()));

        auto words = std::make_unique<CommandWords>();
        words->split(line.get());
        ASSERT_GE(words->n, 0);
        ASSERT_LE(words->n, int{CommandWords::maxWords});
        // Moves past each word found, so the words must appear in the line in order and without
        // overlapping.
        const char* at = line.get();
        for (int i = 0; i < words->n; ++i) {
            const char* word = words->w[i];
            ASSERT_GT(strlen(word), 0u);
            for (const char* p = word; *p; ++p) ASSERT_FALSE(isBlank(*p));
            // Each word is the next run of non-blanks of the line.
            at = strstr(at, word);
            ASSERT_NE(nullptr, at) << "round " << round << " word " << i;
            at += strlen(word);
        }
        for (int i = words->n; i < CommandWords::maxWords; ++i) ASSERT_EQ('\0', words->w[i][0]);

        // Starts at 1 because the command word itself is not decoded. Decoding happens in place,
        // so a result longer than its source could overrun the word.
        for (int i = 1; i < CommandWords::maxWords; ++i) {
            size_t before = strlen(words->w[i]);
            WordCodec::decode(words->w[i], 1 + random.below(5), random.below(2) == 1);
            ASSERT_LE(strlen(words->w[i]), before);
        }
        // Sizes run from 1, where only the NUL fits, up to a full line. The buffer is filled with
        // 'x' so that a missing terminator is not hidden by a zero that happened to be there.
        int size = 1 + random.below(lineSize);
        std::unique_ptr<char[]> rebuilt(new char[size]);
        memset(rebuilt.get(), 'x', size);
        CommandLine::rebuild(rebuilt.get(), size, *words);
        ASSERT_LT(strlen(rebuilt.get()), static_cast<size_t>(size));
    }
}

TEST(ParserProbeTest, WordDecodingNeverGrowsAndEncodingStaysPrintable) {
    Random random(2);
    for (int round = 0; round < 6000; ++round) {
        std::string word = random.bytes(random.below(40), "%u%u0aAfF9E\\_ zZ\xc3\xa9");
        // The codec takes C strings; a NUL inside would end the word early and make word.size()
        // the wrong bound for the checks below.
        for (char& c : word) if (c == '\0') c = '%';
        int protocol = 1 + random.below(5);
        bool useUTF8 = random.below(2) == 1;
        std::unique_ptr<char[]> copy = exactCopy(word);
        WordCodec::decode(copy.get(), protocol, useUTF8);
        ASSERT_LE(strlen(copy.get()), word.size()) << "round " << round;

        // encodeName() hands over memory that must be released with free(), hence the deleter; a
        // plain unique_ptr would call delete.
        std::unique_ptr<char, void (*)(void*)> encoded(WordCodec::encodeName(word.c_str()), free);
        ASSERT_NE(nullptr, encoded.get());
        // One input byte may become at most three characters.
        ASSERT_LE(strlen(encoded.get()), word.size() * 3);
        for (const char* p = encoded.get(); *p; ++p) {
            // The range leaves out the blank and all control characters, so an encoded name stays
            // a single word when a command line is split.
            ASSERT_TRUE(*p >= 0x21 && *p <= 0x7E) << "round " << round;
        }
    }
}

TEST(ParserProbeTest, EncodedAsciiNamesDecodeToThemselves) {
    Random random(3);
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        int length = 1 + random.below(30);
        // Covers codes 1 to 127, which includes blanks, control characters, '%' and the backslash.
        // Only NUL is left out, since it would end the name.
        for (int i = 0; i < length; ++i) name.push_back(static_cast<char>(1 + random.below(127)));
        std::unique_ptr<char, void (*)(void*)> encoded(WordCodec::encodeName(name.c_str()), free);
        // The UTF-8 flag is random because it must make no difference for pure ASCII.
        WordCodec::decode(encoded.get(), 4, random.below(2) == 1);
        ASSERT_EQ(name, encoded.get()) << "round " << round;
    }
}

// A reference for the whole-word number parsers: optional sign, digits only,
// within the range of the type.
template <typename T>
bool referenceParse(const std::string& text, int base, T* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches both the empty text and a lone sign: for "-" the index is already 1, equal to the
    // size.
    if (i == text.size()) return false;
    __int128 v = 0;
    for (; i < text.size(); ++i) {
        // Characters below '0' give a negative d, and with base 8 the digit '8' is refused by the
        // same test.
        int d = text[i] - '0';
        if (d < 0 || d >= base) return false;
        v = v * base + d;
        // Capping at 2^70 keeps long digit strings from overflowing the 128-bit value. The cap
        // lies far outside every type tested, and further digits cannot bring the value back into
        // range.
        if (v > static_cast<__int128>(1) << 70) v = static_cast<__int128>(1) << 70;
    }
    if (negative) v = -v;
    // The sign is applied before the range check because the negative side reaches one further:
    // for a 32-bit int, -2147483648 is accepted and 2147483648 is not.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    *value = static_cast<T>(v);
    return true;
}

TEST(ParserProbeTest, NumberParsersAcceptExactlyTheWholeWordsInRange) {
    Random random(4);
    // The values sit on both sides of the limits of long long and int. Read as octal, 17777777777
    // is 2^31 - 1, the largest int, and 20000000000 is one more, valid only with a minus sign.
    const char* const fixed[] = {"99999999999999999999", "-99999999999999999999",
                                 "9223372036854775807", "9223372036854775808",
                                 "-9223372036854775808", "-9223372036854775809",
                                 "2147483647", "2147483648", "-2147483648", "-2147483649",
                                 "17777777777", "20000000000", "-20000000000",
                                 "-", "+", "", " 1", "1 ", "0x10", "1e3", "--1", "+-1", "08"};
    std::vector<std::string> inputs(std::begin(fixed), std::end(fixed));
    for (int round = 0; round < 3000; ++round) {
        // Up to 23 digits, while the largest long long has 19, so both outcomes occur for the wide
        // type as well.
        std::string text = random.bytes(random.below(24), "0123456789000999777");
        if (random.below(3) == 0) text.insert(0, random.below(2) ? "-" : "+");
        // The parsers stop at a NUL but the reference reads the whole std::string, so a NUL would
        // make them judge different texts.
        for (char& c : text) if (c == '\0') c = '9';
        inputs.push_back(text);
    }
    for (const std::string& text : inputs) {
        int base = 10;
        // Kind 0 is decimal into a long long, kind 1 decimal into an int, kind 2 octal into an
        // int.
        for (int kind = 0; kind < 3; ++kind) {
            bool accepted;
            bool expected;
            if (kind == 0) {
                long long got = 42, want = 42;
                accepted = CommandLine::parseDecimal(text.c_str(), &got);
                expected = referenceParse(text, base, &want);
                // Values are compared only when both sides accept; a disagreement about acceptance
                // itself fails at the end of the loop body.
                if (accepted && expected) {
                    ASSERT_EQ(want, got) << text;
                }
                if (!accepted) {
                    // 42 is the starting value, so a refused text must not have written a partial
                    // result.
                    ASSERT_EQ(42, got) << text;
                }
            } else {
                int got = 42, want = 42;
                base = kind == 1 ? 10 : 8;
                accepted = kind == 1 ? CommandLine::parseDecimal(text.c_str(), &got)
                                     : CommandLine::parseOctal(text.c_str(), &got);
                expected = referenceParse(text, base, &want);
                if (accepted && expected) {
                    ASSERT_EQ(want, got) << text;
                }
                if (!accepted) {
                    ASSERT_EQ(42, got) << text;
                }
            }
            ASSERT_EQ(expected, accepted) << "<" << text << "> kind " << kind;
        }
    }
}

// ---- HTTP ------------------------------------------------------------------------

const std::string kHTTPBytes = std::string("GET HEAD POST / :,;=-q0.5 \r\n\t") + '\0' +
                               "Host Content-Length Accept-Language 9 de-DE en;q=0.7\xff";

TEST(ParserProbeTest, TokenizerConsumesEveryByteAndEndsOnce) {
    Random random(5);
    for (int round = 0; round < 3000; ++round) {
        // Every tenth round allows inputs of up to 2999 bytes, the others stay below 80.
        std::string input = random.bytes(random.below(round % 10 == 0 ? 3000 : 80), kHTTPBytes);
        HTTPTokenizer::MemorySource source(input.data(), static_cast<int>(input.size()));
        HTTPTokenizer tokens(source);
        int last = -1;
        for (int steps = 0;; ++steps) {
            // Guards against a tokenizer that stops making progress. With one byte or more used
            // per token, n bytes give at most n tokens and then the end of input.
            ASSERT_LE(steps, static_cast<int>(input.size()) + 1) << "round " << round;
            HTTPTokenizer::Token t = tokens.next();
            // The position may stand still but must not go back; last starts at -1 so that
            // position 0 passes the first time.
            ASSERT_GE(source.position(), last);
            last = source.position();
            if (t.kind == HTTPTokenizer::endOfInput) {
                ASSERT_TRUE(t.text.empty());
                break;
            }
            if (t.kind == HTTPTokenizer::endOfLine) {
                ASSERT_TRUE(t.text.empty());
                continue;
            }
            ASSERT_FALSE(t.text.empty());
            ASSERT_LE(static_cast<int>(t.text.size()), int{HTTPTokenizer::maxWord});
            for (char c : t.text) ASSERT_GT(static_cast<unsigned char>(c), 32);
            if (t.text.size() > 1) {
                // A colon or comma can only be a token by itself, so "h:80" must not come back as
                // one word.
                ASSERT_EQ(std::string::npos, t.text.find_first_of(":,")) << t.text;
            }
        }
        // The end may be reported only after all bytes are read, which also shows that a NUL in
        // the input does not end it.
        ASSERT_EQ(static_cast<int>(input.size()), source.position());
    }
}

TEST(ParserProbeTest, RequestParserEndsWithARequestOrAKnownError) {
    Random random(6);
    const char* const errors[] = {"method expected", "URI expected", "protocol expected",
                                  "EOL expected", ": expected"};
    // About half the rounds start with a well-formed head, so that the random bytes get past the
    // request line and reach the header code.
    const char* const heads[] = {"GET / HTTP/1.0\r\n", "POST /x:y:z HTTP/1.1\n",
                                 "head /a HTTP/1.1\r\nHost: h:80\r\n"};
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        if (random.below(2) == 0) input = heads[random.below(3)];
        input += random.bytes(random.below(round % 10 == 0 ? 4000 : 120), kHTTPBytes);
        if (random.below(4) == 0) input += "\r\n\r\n";
        try {
            // parse() returns a raw pointer that the caller owns. A null result is not a way to
            // report failure; errors arrive as exceptions.
            std::unique_ptr<HTTPRequest> request(
                HTTPRequest::parse(input.data(), static_cast<int>(input.size())));
            ASSERT_NE(nullptr, request.get());
            ASSERT_GE(request->contentLength, 0);
            ASSERT_LE(request->acceptLanguage.count, int{AcceptLanguage::maxEntries});
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            std::string message = owned->cString();
            // rfind() with position 0 tests for a prefix. This message goes on with text that
            // varies, while the others must match in full.
            bool known = message.rfind("invalid integer <", 0) == 0;
            for (const char* error : errors) known |= message == error;
            ASSERT_TRUE(known) << message;
        }
    }
}

TEST(ParserProbeTest, AcceptLanguageKeepsItsEntriesValidAndSorted) {
    Random random(7);
    for (int round = 0; round < 300; ++round) {
        AcceptLanguage languages;
        for (int i = 0; i < 40; ++i) {
            // The last four characters are the ASCII neighbours of 'a', 'z' and the capitals: '`'
            // and '{', '@' and '['. A letter range that is off by one would let them into a
            // language code.
            std::string word = random.bytes(random.below(14), "deDEenUS-_;q=0.1579 \xff`{@[");
            for (char& c : word) if (c == '\0') c = 'q';
            languages.add(exactCopy(word).get());
        }
        ASSERT_LE(languages.count, int{AcceptLanguage::maxEntries});
        for (int i = 0; i < languages.count; ++i) {
            const AcceptLanguage::Entry& e = languages.entries[i];
            // Index 2 holds the terminator of a two-letter code. For the country only this
            // terminator is checked, not the letters.
            ASSERT_EQ('\0', e.language[2]);
            ASSERT_EQ('\0', e.country[2]);
            // Lower case is required although the input also offers capitals, so an accepted "DE"
            // must have been folded.
            for (int j = 0; j < 2; ++j) ASSERT_TRUE(e.language[j] >= 'a' && e.language[j] <= 'z');
            if (i > 0) {
                // Entries run from highest to lowest quality; equal qualities are allowed next to
                // each other.
                ASSERT_GE(languages.entries[i - 1].quality, e.quality);
            }
        }
    }
}

// ---- Configuration lines -----------------------------------------------------------

TEST(ParserProbeTest, ConfigLineSplitStaysInsideTheLine) {
    Random random(8);
    for (int round = 0; round < 4000; ++round) {
        std::string text = random.bytes(random.below(60), "key= \t\n#vAlue=x");
        std::unique_ptr<char[]> line = exactCopy(text);
        std::string key, value;
        ConfigLine::split(line.get(), &key, &value);
        size_t start = 0;
        // Runs on the same buffer after split(), so the comparison of keys holds only if split()
        // left the key in place.
        size_t end = ConfigLine::keyEnd(line.get(), &start);
        ASSERT_LE(start, end);
        ASSERT_LE(end, strlen(line.get()));
        ASSERT_EQ(key, std::string(line.get() + start, end - start));
        ASSERT_EQ(std::string::npos, key.find_first_of(" \t\n="));
        ASSERT_EQ(std::string::npos, value.find('\n'));
        // back() is undefined on an empty string. Blanks within the value are allowed, only
        // trailing ones are not.
        if (!value.empty()) {
            ASSERT_NE(' ', value.back());
            ASSERT_NE('\t', value.back());
            // The value must be one unbroken piece of the line.
            ASSERT_NE(nullptr, strstr(line.get(), value.c_str()));
        }
    }
}

// ---- Child output lines ------------------------------------------------------------

// The bytes in an unlinked in-memory file, read back from its start.
UniqueFd fileWith(const std::string& bytes) {
    UniqueFd fd(memfd_create("probe", 0));
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns one.
    EXPECT_TRUE(fd.get() >= 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd.get(), bytes.data(), bytes.size()));
    // Writing moved the file offset to the end; without the rewind the reader would see an empty
    // file.
    lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// Lines without backspaces and shorter than the buffer: LF or CR ends a line,
// an LF right after a line end belongs to it, and the rest at the end is a
// line of its own.
std::vector<std::string> referenceLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string current;
    bool afterEnd = false;
    for (char c : bytes) {
        // Any line end absorbs one LF, not only a CR. So "a\n\nb" gives "a" and "b", while
        // "a\n\n\nb" gives "a", an empty line and "b".
        if (c == '\n' && afterEnd) {
            afterEnd = false;
            continue;
        }
        afterEnd = false;
        if (c == '\n' || c == '\r') {
            lines.emplace_back(current.c_str());  // handed out as a C string
            current.clear();
            afterEnd = true;
        } else {
            current.push_back(c);
        }
    }
    // Bytes that end with a line end leave nothing here, so no extra empty line is added.
    if (!current.empty()) lines.emplace_back(current.c_str());
    return lines;
}

TEST(ParserProbeTest, LineReaderMatchesTheLineRulesAndStaysInItsBuffer) {
    Random random(9);
    for (int round = 0; round < 1500; ++round) {
        // Odd rounds contain backspaces and every seventh has long lines, so the two also occur
        // together, as in round 7.
        const bool withBackspaces = round % 2 == 1;
        const bool longLines = round % 7 == 0;
        std::string special = withBackspaces ? "ab\n\r\b\b\b" : "ab\n\r\n";
        std::string bytes;
        int pieces = 1 + random.below(20);
        for (int i = 0; i < pieces; ++i) {
            // In long rounds about one piece in three has 3000 to 8999 characters, and each piece
            // is followed by one special character.
            int length = longLines && random.below(3) == 0 ? 3000 + random.below(6000)
                                                           : random.below(30);
            if (longLines) {
                bytes += std::string(length, 'x');
                bytes += special[random.below(static_cast<int>(special.size()))];
            } else {
                bytes += random.bytes(length, special);
            }
            // The reference has no rule for backspaces, so none may remain in rounds that are
            // compared with it.
            if (!withBackspaces) {
                for (char& c : bytes) {
                    if (c == '\b') c = 'b';
                }
            }
        }
        UniqueFd fd = fileWith(bytes);
        // The reader is given only the descriptor number; fd is declared first and so is closed
        // after the reader is destroyed.
        LineReader reader(fd.get());
        std::vector<std::string> lines;
        for (;;) {
            bool ready = reader.hasLine();
            const char* line = reader.next(0);
            // The promise goes one way: after hasLine() says yes, next() must deliver. A no may
            // still be followed by a line, because next() can read more input.
            if (ready) {
                ASSERT_NE(nullptr, line) << "round " << round;
            }
            if (line == nullptr) break;
            ASSERT_LE(strlen(line), static_cast<size_t>(LineReader::kSize));
            ASSERT_EQ(nullptr, strpbrk(line, "\n\r\b"));
            lines.emplace_back(line);
            // Ends the run if the reader keeps returning lines without consuming input.
            ASSERT_LE(lines.size(), bytes.size() + 1) << "round " << round;
        }
        ASSERT_FALSE(reader.hasLine());
        // Other rounds get only the checks inside the loop, since the reference covers neither
        // backspaces nor lines as long as the buffer.
        if (!withBackspaces && !longLines) {
            ASSERT_EQ(referenceLines(bytes), lines) << "round " << round;
        }
    }
}

}  // namespace
