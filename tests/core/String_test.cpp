/*
 * Checks String and StringBuffer: building, searching, changing and handing over texts. A chain
 * starts at the shared String::tmp, whose first append makes a new temporary that the later
 * appends extend and return. Such a temporary belongs to the caller until String::free or a String
 * that takes it over ends it. The static counters of StringBuffer run through the whole program,
 * so the tests compare differences and not absolute values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ThrownBy.h"
#include "core/Exception.h"
#include "core/String.h"
#include "core/StringBuffer.h"

namespace {

// Uses the stored length, so a length that disagrees with the characters shows up in the
// comparison.
std::string text(const String& s) { return std::string(s.cString(), s.length()); }

TEST(StringChain, OneTemporaryPerChainAndOriginUntouched) {
    // no counts the buffers ever made. Three appends must raise it by just one, and String::tmp
    // itself must stay empty for the next chain.
    int64_t before = StringBuffer::no;
    String* s = String::tmp.append("a")->append(5)->append("b");
    EXPECT_EQ(StringBuffer::no - before, 1);
    EXPECT_TRUE(s->isTmp());
    EXPECT_EQ(text(*s), "a5b");
    EXPECT_EQ(String::tmp.length(), 0);
    String::free(s);

    String* x = String::tmp.append('x');
    EXPECT_EQ(text(*x), "x");
    EXPECT_EQ(String::tmp.length(), 0);
    String::free(x);
}

TEST(StringChain, NullTextsAndAppendOfString) {
    // A null pointer is a valid text and becomes "<null>", in the constructor as well as in
    // append.
    String n(static_cast<const char*>(nullptr));
    EXPECT_EQ(text(n), "<null>");
    String* s = String::tmp.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(text(*s), "<null>");
    String::free(s);

    String* arg = String::tmp.append("arg");
    // append copies the characters of arg and does not take it over, so both strings have to be
    // freed below.
    String* r = String::tmp.append("<")->append(arg)->append(">");
    EXPECT_EQ(text(*r), "<arg>");
    EXPECT_EQ(text(*arg), "arg");  // still the caller's
    String::free(r);
    String::free(arg);

    String* self = String::tmp.append("ab");
    // Source and target are the same buffer, which may have to grow while it is read; the old text
    // must be added exactly once.
    self->append(self);
    EXPECT_EQ(text(*self), "abab");
    String::free(self);
}

// The buffer counters are shown on the status page: a chain that copies
// other texts still costs exactly its one temporary.
TEST(StringChain, AppendingStringsCostsNoExtraBuffer) {
    String first("one");
    String second("two");
    int64_t before = StringBuffer::no;
    int32_t live = StringBuffer::existing;
    String* s = String::tmp.append(&first)->append(" ")->append(&second);
    EXPECT_EQ(StringBuffer::no - before, 1);
    // existing counts the live buffers, so it rises by one here and falls back once the chain is
    // freed.
    EXPECT_EQ(StringBuffer::existing - live, 1);
    EXPECT_EQ(text(*s), "one two");
    String::free(s);
    EXPECT_EQ(StringBuffer::existing, live);
}

TEST(StringChain, FreeIgnoresNullAndKeepsNonTemporary) {
    String::free(nullptr);
    String member("kept");
    // free destroys temporaries only. For an object on the stack, like this one, a delete would be
    // fatal.
    String::free(&member);
    EXPECT_EQ(text(member), "kept");
}

TEST(StringNumbers, DecimalForms) {
    struct Case { long long v; const char* want; } cases[] = {
        {0, "0"}, {-42, "-42"}, {7, "7"}, {-2147483648LL, "-2147483648"},
        {2147483647, "2147483647"}, {-9223372036854775807LL - 1, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        // valueOf gives a plain object that the caller deletes, not a temporary, so unique_ptr can
        // own it.
        std::unique_ptr<String> s(String::valueOf(c.v));
        EXPECT_EQ(text(*s), c.want);
        EXPECT_FALSE(s->isTmp());
    }
    // The smallest int has no positive counterpart in int, so simply negating it before printing
    // would overflow.
    std::unique_ptr<String> i(String::valueOf(-2147483647 - 1));
    EXPECT_EQ(text(*i), "-2147483648");
}

TEST(StringIndexErrors, Messages) {
    String abc("abc");
    // Valid indexes run from 0 to len - 1, so with length 3 both -1 and 3 are refused, and the
    // message names index and length.
    EXPECT_EQ(thrownBy([&] { abc.charAt(-1); }),
              "StringBuffer::charAt: index = -1, len = 3");
    EXPECT_EQ(thrownBy([&] { abc.charAt(3); }),
              "StringBuffer::charAt: index = 3, len = 3");
    StringBuffer b("abc");
    EXPECT_EQ(thrownBy([&] { b.setCharAt(5, 'x'); }),
              "StringBuffer::setCharAt: index = 5, len = 3");
    String abcde("abcde");
    EXPECT_EQ(thrownBy([&] { delete abcde.substring(2, 1); }),
              "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 5");
    // Unlike charAt, substring accepts the length itself as its begin, which gives an empty text.
    std::unique_ptr<String> empty(abcde.substring(5, 5));
    EXPECT_EQ(empty->length(), 0);
    std::unique_ptr<String> tail(abcde.substring(3));
    EXPECT_EQ(text(*tail), "de");
}

TEST(StringSearch, Table) {
    String abc("abc"), empty("");
    EXPECT_EQ(empty.indexOf(""), -1);
    EXPECT_EQ(abc.indexOf(""), 0);
    EXPECT_EQ(abc.lastIndexOf(""), 3);
    EXPECT_TRUE(abc.startsWith(""));
    EXPECT_TRUE(abc.endsWith(""));
    EXPECT_FALSE(abc.equals("ab"));
    EXPECT_FALSE(abc.equals("abcd"));
    EXPECT_TRUE(abc.equals("abc"));
    EXPECT_TRUE(abc.equalsIgnoreCase("ABC"));
    String hay("one two one");
    EXPECT_EQ(hay.indexOf("one"), 0);
    // Searching from 1 skips the match at 0 and finds the one at 8, counted from the start of the
    // text.
    EXPECT_EQ(hay.indexOf("one", 1), 8);
    EXPECT_EQ(hay.lastIndexOf("one"), 8);
    // "one" at the very end matches only in part; the search must not read past the end to look
    // for the x.
    EXPECT_EQ(hay.indexOf("onex"), -1);
    EXPECT_EQ(hay.indexOf("e", 11), -1);
    // Compared byte by byte, 'a' (97) would come after 'B' (66); without regard to case apple
    // comes first.
    EXPECT_LT(String("apple").compareToIgnoreCase("BANANA"), 0);
}

TEST(StringBytes, HighBytesAreSignExtended) {
    String* s = String::tmp.append(static_cast<char>(0xE9));
    // 0xE9 is 233, and as a signed byte 233 - 256 = -23. The stored byte itself is unchanged, as
    // the next check shows.
    EXPECT_EQ(s->charAt(0), -23);
    EXPECT_EQ(static_cast<unsigned char>(s->cString()[0]), 0xE9);
    String::free(s);
}

TEST(StringBuffer, InsertRemove) {
    StringBuffer b("ace");
    // The text grows from "ace" to "abce", then "abcde". The third insert takes 2 characters from
    // offset 2 of its source, "fg", and the last one puts the number in front as text.
    b.insert(1, 'b');
    b.insert(3, "d");
    b.insert(5, "xxfgxx", 2, 2);
    b.insert(0, -12);
    EXPECT_TRUE(b.equals("-12abcdefg"));
    b.remove(0, 3);
    EXPECT_TRUE(b.equals("abcdefg"));
    // 100 lies far past the end; the removal stops at the end of the text instead of failing.
    b.remove(4, 100);
    EXPECT_TRUE(b.equals("abcd"));
    StringBuffer* moved = new StringBuffer("moved");
    StringBuffer target(moved);
    EXPECT_TRUE(target.equals("moved"));
}

TEST(StringBuffer, LiveCountWarnsEveryHundred) {
    // Counting is what the status page shows; the warning fires when the live
    // count passes the current level, which then rises by 100.
    int32_t level = StringBuffer::warnLevel;
    // Keeps the buffers alive, so that the live count climbs to level + 1, the first value above
    // the level.
    std::vector<std::unique_ptr<StringBuffer>> keep;
    while (StringBuffer::existing <= level) keep.push_back(std::make_unique<StringBuffer>(0, 16));
    EXPECT_EQ(StringBuffer::warnLevel, level + 100);
    // One more buffer is still below the raised level, so the level must not move again.
    keep.push_back(std::make_unique<StringBuffer>(0, 16));
    EXPECT_EQ(StringBuffer::warnLevel, level + 100);
}

TEST(StringAssign, CopiesAndTakeOver) {
    String a("first");
    // Assigning a text to itself must not lose it, which would happen if the old buffer were freed
    // before the copy.
    a.assign(a);
    EXPECT_EQ(text(a), "first");
    a.assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(text(a), "<null>");
    String* t = String::tmp.append("taken");
    const char* c = t->cString();
    EXPECT_STREQ(c, "taken");
    // Takes the temporary over, so t is neither used nor freed afterwards. The constructor below
    // does the same, and the result is no longer a temporary.
    a.assign(t);
    EXPECT_EQ(text(a), "taken");
    String kept(String::tmp.append("kept"));
    EXPECT_EQ(text(kept), "kept");
    EXPECT_FALSE(kept.isTmp());
    std::unique_ptr<String> copy(kept.toString());
    EXPECT_EQ(text(*copy), "kept");
    EXPECT_TRUE(kept.instanceOf("String"));
    EXPECT_TRUE(kept.instanceOf("Object"));
    EXPECT_FALSE(kept.instanceOf("string"));
}

}  // namespace
