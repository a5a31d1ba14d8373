#ifndef TARVEX_CORE_STRINGBUFFER_H
#define TARVEX_CORE_STRINGBUFFER_H

#include <cstdint>

class String;

// A growable array of characters.  Characters are kept as bytes; charAt()
// reports them sign-extended (0xE9 reads as -23), as callers expect.
//
// The array grows geometrically so that building a large text stays linear;
// the capacity is not observable from outside.
//
// Not synchronised: one thread at a time per object.  The static counters are
// statistics only and are updated without a lock.
class StringBuffer {
public:
    StringBuffer(int capacity, int increment);
    explicit StringBuffer(const char* s);
    // Copies s; when deleteSource is set, the heap object s is deleted.
    StringBuffer(String* s, bool deleteSource);
    StringBuffer(const StringBuffer& b);
    // Takes over b's characters, then deletes b.
    explicit StringBuffer(StringBuffer* b);
    ~StringBuffer();

    StringBuffer& operator=(const StringBuffer&) = delete;

    // Takes over b's characters, hands the old ones to b, then deletes b.
    void assign(StringBuffer* b);
    // Exchanges the characters of the two buffers.
    void swapContents(StringBuffer* b);

    int length() const { return length_; }
    int charAt(int index) const;
    void setCharAt(int index, int ch);

    // One character.
    void insert(int index, char ch);
    void insert(int index, const char* s);
    void insert(int index, const char* data, int offset, int count);
    // The decimal form of a number.
    void insertNumber(int index, long long v);
    void insert(int index, int v) { insertNumber(index, v); }
    void insert(int index, long long v) { insertNumber(index, v); }

    // Appends at the end; shorthand used where text is built piece by piece.
    void append(const char* s) { insert(length_, s); }
    void append(const char* data, int count) { insert(length_, data, 0, count); }
    void append(char ch) { insert(length_, ch); }

    void remove(int start, int end);

    bool equals(const char* s) const;
    bool equalsIgnoreCase(const char* s) const;
    bool startsWith(const char* s) const;
    bool endsWith(const char* s) const;
    int indexOf(const char* s, int from) const;
    int lastIndexOf(const char* s) const;

    // A new heap StringBuffer with the characters begin..end-1; throws an
    // Exception* unless 0 <= begin <= end <= length.
    StringBuffer* substring(int begin, int end) const;

    // Raw bytes, not NUL-terminated; valid until the next modification.
    const char* data() const { return chars_; }

    static int64_t no;        // buffers ever constructed
    static int32_t existing;  // buffers alive now
    static int32_t warnLevel; // next count of live buffers that is logged

private:
    void count();
    void reserve(int needed);

    char* chars_ = nullptr;
    int length_ = 0;
    int capacity_ = 0;
    int increment_ = 16;
};

#endif
