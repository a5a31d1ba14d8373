#ifndef TARVEX_CORE_STRING_H
#define TARVEX_CORE_STRING_H

#include "core/Object.h"
#include "core/StringBuffer.h"

// The text type of the whole system.
//
// Texts are built by append chains that start at the shared, never-modified
// origin String::tmp:
//
//     String* s = String::tmp.append("index = ")->append(7);
//     ...
//     String::free(s);
//
// The first append creates one heap String marked temporary, later appends
// extend it in place, and the receiver of the finished text releases it.
// A function returning String* hands it over; a function taking a String*
// built by a chain takes it over.  String::tmp is only ever the receiver of a
// first append.
class String : public Object {
public:
    String();
    String(const char* s);  // null gives "<null>"
    String(const String& s);
    explicit String(String* s);  // takes over s's characters, deletes s
    explicit String(const StringBuffer& b);
    explicit String(StringBuffer* b);  // adopts b
    ~String() override;

    String& operator=(const String& s) { assign(s); return *this; }

    void assign(const String& s);
    void assign(const char* s);
    void assign(String* s);  // exchanges contents with s, then deletes s

    String* append(const char* s);
    String* append(char c);
    String* append(int v);
    String* append(long long v);
    String* append(long v) { return append(static_cast<long long>(v)); }
    String* append(unsigned v) { return append(static_cast<long long>(v)); }
    String* append(const String* s);

    int length() const { return buffer.length(); }
    int charAt(int index) const { return buffer.charAt(index); }

    // NUL-terminated copy of the contents, cached until the next change.
    const char* cString() const;

    bool equals(const char* s) const { return buffer.equals(s); }
    bool equals(const String& s) const { return buffer.equals(s.cString()); }
    bool equalsIgnoreCase(const char* s) const { return buffer.equalsIgnoreCase(s); }
    int compareToIgnoreCase(const char* s) const;
    bool startsWith(const char* s) const { return buffer.startsWith(s); }
    bool endsWith(const char* s) const { return buffer.endsWith(s); }
    int indexOf(const char* s) const { return buffer.indexOf(s, 0); }
    int indexOf(const char* s, int from) const { return buffer.indexOf(s, from); }
    int lastIndexOf(const char* s) const { return buffer.lastIndexOf(s); }

    String* substring(int begin) const;
    String* substring(int begin, int end) const;

    static String* valueOf(int v);
    static String* valueOf(long long v);

    // Deletes a temporary; a non-temporary is left alone and logged.
    static void free(String* s);

    bool instanceOf(const char* className) const override;
    String* toString() const override;

    bool isTmp() const { return tmp_ != 0; }
    const StringBuffer& getBuffer() const { return buffer; }

    static String tmp;

private:
    static const uint32_t kAlive = 0x12488421;

    String* target();  // the object a modifying chain step works on
    void dropCache() const;

    StringBuffer buffer;
    mutable char* cstr_ = nullptr;
    uint8_t tmp_ = 0;
    uint32_t mark_ = kAlive;
};

#endif
