/*
 * Keeps text in a StringBuffer and makes a NUL-terminated copy on demand in cString(). Changes to
 * the text call dropCache() first, so that copy cannot go stale. Append steps ask target() which
 * object to work on, which is how a chain keeps extending one String. free() deletes only what
 * target() marked as temporary; results of valueOf(), substring() and toString() carry no mark and
 * need a plain delete.
 */
#include "core/String.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Log.h"

// Built before every other global: the configuration and the log build
// texts from it while they are constructed.
String String::tmp __attribute__((init_priority(101)));

String::String() : buffer(0, 16) {}

String::String(const char* s) : buffer(s != nullptr ? s : "<null>") {}

String::String(const String& s) : Object(), buffer(s.buffer) {}

String::String(String* s) : buffer(0, 16) {
    assign(s);
}

String::String(const StringBuffer& b) : buffer(b) {}

String::String(StringBuffer* b) : buffer(b) {}

String::~String() {
    if (mark_ != kAlive) {
        theLog.log(1, "tried to free invalid String");
        return;
    }
    dropCache();
    mark_ = 0;
}

void String::dropCache() const {
    ::free(cstr_);
    cstr_ = nullptr;
}

// In String::tmp.append("a")->append(7) the first step allocates a String with tmp_ set; the
// second is no longer called on the origin, so it gets the same object back and makes it "a7".
String* String::target() {
    if (this != &String::tmp) return this;
    String* t = new String();
    t->tmp_ = 1;
    return t;
}

void String::assign(const String& s) {
    if (&s == this || this == &String::tmp) return;
    dropCache();
    buffer.remove(0, buffer.length());
    buffer.append(s.buffer.data(), s.buffer.length());
}

void String::assign(const char* s) {
    if (this == &String::tmp) return;
    dropCache();
    buffer.remove(0, buffer.length());
    buffer.append(s != nullptr ? s : "<null>");
}

void String::assign(String* s) {
    if (s == this || this == &String::tmp) return;
    dropCache();
    buffer.swapContents(&s->buffer);
    // The own cache was dropped above, so this takes over the cached copy of s, which still
    // matches the characters just swapped in. tmp_ is not exchanged: the receiver keeps its own
    // mark. The old characters go away with s.
    std::swap(cstr_, s->cstr_);
    delete s;
}

String* String::append(const char* s) {
    String* t = target();
    t->dropCache();
    t->buffer.append(s != nullptr ? s : "<null>");
    return t;
}

String* String::append(char c) {
    String* t = target();
    t->dropCache();
    t->buffer.append(c);
    return t;
}

String* String::append(int v) {
    return append(static_cast<long long>(v));
}

String* String::append(long long v) {
    String* t = target();
    t->dropCache();
    t->buffer.insertNumber(t->buffer.length(), v);
    return t;
}

// s is only read and stays with its owner; null appends the text "<null>".
String* String::append(const String* s) {
    String* t = target();
    t->dropCache();
    if (s == t) {
        // Appending a text to itself: the insert may move the characters.
        std::string copy(s->buffer.data(), static_cast<size_t>(s->buffer.length()));
        t->buffer.append(copy.data(), static_cast<int>(copy.size()));
    } else if (s != nullptr) {
        // Straight from s: no buffer of its own, so the buffer counters see
        // only the one temporary of the chain.
        t->buffer.append(s->buffer.data(), s->buffer.length());
    } else {
        t->buffer.append("<null>");
    }
    return t;
}

const char* String::cString() const {
    if (cstr_ == nullptr) {
        int n = buffer.length();
        cstr_ = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        // An empty buffer may have no array at all, and memcpy must not be given a null pointer.
        // The cache is written from a const method, so even two readers of one String need to be
        // on the same thread.
        if (n > 0) memcpy(cstr_, buffer.data(), n);
        cstr_[n] = '\0';
    }
    return cstr_;
}

int String::compareToIgnoreCase(const char* s) const {
    return strcasecmp(cString(), s);
}

// A begin beyond the length makes end smaller than begin, which the buffer's substring() answers
// with an exception.
String* String::substring(int begin) const {
    return substring(begin, length());
}

String* String::substring(int begin, int end) const {
    return new String(buffer.substring(begin, end));
}

String* String::valueOf(int v) {
    return valueOf(static_cast<long long>(v));
}

String* String::valueOf(long long v) {
    // A long long takes at most 20 characters with its sign, so 32 bytes spare insertNumber() from
    // growing the array. The String then takes the characters over and b is deleted.
    StringBuffer* b = new StringBuffer(32, 16);
    b->insertNumber(0, v);
    return new String(b);
}

void String::free(String* s) {
    if (s == nullptr) return;
    if (s->tmp_ == 1) {
        delete s;
        return;
    }
    // The message copies the text of s, which itself stays allocated.
    theLog.log(1, String::tmp.append("String::free: non-tmp string: <")
                      ->append(s)->append(">"));
}

bool String::instanceOf(const char* className) const {
    return strcmp(className, "String") == 0 || strcmp(className, "Object") == 0;
}

String* String::toString() const {
    return new String(*this);
}
