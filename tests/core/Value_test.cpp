/*
 * Checks the small value classes: parsing of Boolean and Integer, the class names known to
 * instanceOf, the text of Exception, and StringTokenizer. Errors arrive as thrown pointers, which
 * the catching test has to free, by ExceptionPtr or by delete.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Boolean.h"
#include "core/Exception.h"
#include "core/Integer.h"
#include "core/NoSuchElementException.h"
#include "core/String.h"
#include "core/StringTokenizer.h"

namespace {

TEST(BooleanParse, Table) {
    // A want of -1 stands for an expected exception. Case is ignored, and so are spaces and tabs
    // around the word, but not inside it.
    struct Case { const char* in; int want; } cases[] = {
        {"ON", 1}, {"  True  ", 1}, {"\t1", 1}, {"on", 1}, {"TRUE", 1},
        {"off\t", 0}, {"0", 0}, {"False", 0},
        {"yes", -1}, {"2", -1}, {"", -1}, {"o n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.want < 0) {
            try {
                Boolean::parse(c.in);
                ADD_FAILURE() << "no exception";
            } catch (Exception* e) {
                ExceptionPtr owned(e);
                EXPECT_STREQ(e->cString(), "invalid boolean");
            }
        } else {
            EXPECT_EQ(Boolean::parse(c.in), c.want == 1);
        }
    }
}

TEST(IntegerParse, Table) {
    // Leading spaces are skipped and a minus sign is accepted, even alone, which gives 0. A
    // trailing space, a leading tab or a plus sign is refused, and the message quotes the input
    // unchanged.
    struct Case { const char* in; int want; const char* error; } cases[] = {
        {"  42", 42, nullptr}, {"-7", -7, nullptr}, {"", 0, nullptr}, {"-", 0, nullptr},
        {"12411", 12411, nullptr},
        {"42 ", 0, "invalid integer <42 >"}, {"+5", 0, "invalid integer <+5>"},
        {"12a", 0, "invalid integer <12a>"}, {"\t3", 0, "invalid integer <\t3>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.error != nullptr) {
            try {
                Integer::parse(c.in);
                ADD_FAILURE() << "no exception";
            } catch (Exception* e) {
                ExceptionPtr owned(e);
                EXPECT_STREQ(e->cString(), c.error);
            }
        } else {
            EXPECT_EQ(Integer::parse(c.in), c.want);
        }
    }
}

TEST(ValueObjects, ClassesAndText) {
    Integer five(5);
    Boolean no(false);
    std::unique_ptr<String> a(five.toString()), b(no.toString());
    EXPECT_STREQ(a->cString(), "5");
    EXPECT_STREQ(b->cString(), "false");
    EXPECT_TRUE(five.instanceOf("Integer"));
    EXPECT_TRUE(five.instanceOf("Object"));
    // Class names are compared with regard to case.
    EXPECT_FALSE(five.instanceOf("integer"));
    EXPECT_FALSE(five.instanceOf("Boolean"));
    EXPECT_TRUE(no.instanceOf("Boolean"));
    EXPECT_TRUE(no.instanceOf("Object"));
}

TEST(ExceptionText, FormatIsCutAt4095) {
    std::string big(5000, 'x');
    // The text of 5000 characters is cut to 4095 without an error, so long messages lose their
    // end.
    Exception e("%s", big.c_str());
    EXPECT_EQ(e.getMessage().length(), 4095);
    Exception f("Cannot open %s", "/x");
    EXPECT_STREQ(f.cString(), "Cannot open /x");
}

TEST(Tokenizer, WordsThenNoSuchElement) {
    // Delimiters at the start are skipped, and several in a row count as one, so no empty tokens
    // appear.
    StringTokenizer t("  a b", " \t");
    EXPECT_STREQ(t.nextToken(""), "a");
    EXPECT_STREQ(t.nextToken(""), "b");
    // EXPECT_THROW would catch the pointer but not free the object. The inner handler deletes it
    // and throws the pointer on, which is enough since only its type is checked.
    EXPECT_THROW({
        try { t.nextToken(""); } catch (NoSuchElementException* e) { delete e; throw; }
    }, NoSuchElementException*);

    // A text of nothing but delimiters has no token, so the very first call throws.
    StringTokenizer blank("   ", " ");
    bool thrown = false;
    try { blank.nextToken(""); } catch (NoSuchElementException* e) { delete e; thrown = true; }
    EXPECT_TRUE(thrown);

    // Space and tab both separate words, whichever of them occurs.
    StringTokenizer words("login  alice\tsecret", " \t");
    EXPECT_STREQ(words.nextToken(""), "login");
    EXPECT_STREQ(words.nextToken(""), "alice");
    EXPECT_STREQ(words.nextToken(""), "secret");
}

}  // namespace
