/*
 * Stores text in one realloc-managed byte array and edits it in place. Insertions and number
 * formatting end in the four-argument insert(), which asks reserve() for room before it moves
 * bytes. An empty buffer may have a null chars_, so zero lengths are dealt with before the array
 * is touched. Range errors are thrown as Exception pointers whose text is built with String, which
 * itself rests on this class.
 */
#include "core/StringBuffer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"

int64_t StringBuffer::no = 0;
int32_t StringBuffer::existing = 0;
int32_t StringBuffer::warnLevel = 100;

void StringBuffer::count() {
    ++no;
    ++existing;
    if (existing > warnLevel) {
        // Raised before logging, because the message is a String whose own buffer comes through
        // count() again. At the 101st live buffer the level becomes 200, so the nested call with
        // 102 stays quiet instead of recursing.
        warnLevel += 100;
        theLog.log(1, String::tmp.append("StringBuffer: no = ")
                          ->append(static_cast<long long>(no))
                          ->append(" existing = ")
                          ->append(existing));
    }
}

StringBuffer::StringBuffer(int capacity, int increment) : increment_(increment) {
    count();
    // A capacity of 0 allocates nothing; chars_ stays null until the first insertion.
    reserve(capacity);
}

StringBuffer::StringBuffer(const char* s) {
    count();
    int n = static_cast<int>(strlen(s));
    reserve(n);
    if (n > 0) memcpy(chars_, s, n);
    length_ = n;
}

StringBuffer::StringBuffer(String* s, bool deleteSource) {
    count();
    const StringBuffer& b = s->getBuffer();
    reserve(b.length_);
    if (b.length_ > 0) memcpy(chars_, b.chars_, b.length_);
    length_ = b.length_;
    // Done last, since b refers to the buffer inside s.
    if (deleteSource) delete s;
}

StringBuffer::StringBuffer(const StringBuffer& b) : increment_(b.increment_) {
    count();
    reserve(b.capacity_);
    if (b.length_ > 0) memcpy(chars_, b.chars_, b.length_);
    length_ = b.length_;
}

StringBuffer::StringBuffer(StringBuffer* b) {
    count();
    // This object is still empty, so the swap leaves b without an array and deleting it frees no
    // characters.
    swapContents(b);
    delete b;
}

StringBuffer::~StringBuffer() {
    ::free(chars_);
    --existing;
}

void StringBuffer::swapContents(StringBuffer* b) {
    std::swap(chars_, b->chars_);
    std::swap(length_, b->length_);
    std::swap(capacity_, b->capacity_);
    std::swap(increment_, b->increment_);
}

void StringBuffer::assign(StringBuffer* b) {
    // Without this check the delete below would destroy the receiver itself.
    if (b == this) return;
    swapContents(b);
    delete b;
}

void StringBuffer::reserve(int needed) {
    if (needed <= capacity_) return;
    // Takes the largest of double the capacity, capacity plus increment, and the size needed. With
    // increment 16, needing 5 bytes from capacity 0 gives 16, needing 101 from 100 gives 200, and
    // needing 500 from 100 gives 500. The result is capped at the largest int.
    long long grown = static_cast<long long>(capacity_) * 2;
    if (grown < capacity_ + increment_) grown = capacity_ + increment_;
    if (grown < needed) grown = needed;
    if (grown > 0x7fffffff) grown = 0x7fffffff;
    char* p = static_cast<char*>(realloc(chars_, static_cast<size_t>(grown)));
    if (p == nullptr) throw std::bad_alloc();
    // Stored only after the null check: when realloc fails the old array is still valid and still
    // owned here.
    chars_ = p;
    capacity_ = static_cast<int>(grown);
}

int StringBuffer::charAt(int index) const {
    if (index < 0 || index >= length_) {
        String* m = String::tmp.append("StringBuffer::charAt: index = ")
                        ->append(index)->append(", len = ")->append(length_);
        // The exception is built from *m, so m may be released only afterwards, and before the
        // throw leaves the method.
        Exception* e = new Exception(*m);
        String::free(m);
        throw e;
    }
    // The cast is explicit because the signedness of plain char depends on the platform.
    return static_cast<signed char>(chars_[index]);
}

void StringBuffer::setCharAt(int index, int ch) {
    if (index < 0 || index >= length_) {
        String* m = String::tmp.append("StringBuffer::setCharAt: index = ")
                        ->append(index)->append(", len = ")->append(length_);
        Exception* e = new Exception(*m);
        String::free(m);
        throw e;
    }
    // Only the low 8 bits are kept: 300 is stored as 44.
    chars_[index] = static_cast<char>(ch);
}

void StringBuffer::insert(int index, char ch) {
    insert(index, &ch, 0, 1);
}

void StringBuffer::insert(int index, const char* s) {
    insert(index, s, 0, static_cast<int>(strlen(s)));
}

// An index outside the text is clamped, so -3 inserts at the front and 99 at the end of a short
// text. data must not point into this buffer, since reserve() may move the array and the tail is
// shifted before the copy. A count of 0 returns early, which lets callers pass the null data() of
// an empty buffer.
void StringBuffer::insert(int index, const char* data, int offset, int count) {
    if (count <= 0) return;
    if (index < 0) index = 0;
    if (index > length_) index = length_;
    reserve(length_ + count);
    // The ranges can overlap, hence memmove. Inserting "b" at 1 into "ac" moves the "c" from 1 to
    // 2 and then fills position 1.
    if (index < length_) memmove(chars_ + index + count, chars_ + index, length_ - index);
    memcpy(chars_ + index, data + offset, count);
    length_ += count;
}

void StringBuffer::insertNumber(int index, long long v) {
    char digits[24];
    int n = 0;
    // Work on the magnitude as unsigned so the most negative value keeps all
    // its digits.
    unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    // Digits are written from the back of the array: -42 puts "2" at 23, "4" at 22 and "-" at 21,
    // so n is 3 and the text starts at offset 21. The loop runs at least once, so 0 gives "0".
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) digits[sizeof digits - 1 - n++] = '-';
    insert(index, digits, static_cast<int>(sizeof digits) - n, n);
}

// Removes start up to but not including end, clamped to the text: remove(1, 3) on "abcdef" moves
// "def" to 1 and leaves "adef". The capacity is kept for later insertions.
void StringBuffer::remove(int start, int end) {
    if (start < 0) start = 0;
    if (start >= length_) return;
    if (end >= length_) {
        length_ = start;
        return;
    }
    if (end <= start) return;
    memmove(chars_ + start, chars_ + end, length_ - end);
    length_ -= end - start;
}

bool StringBuffer::equals(const char* s) const {
    size_t n = strlen(s);
    return n == static_cast<size_t>(length_) && (n == 0 || memcmp(chars_, s, n) == 0);
}

bool StringBuffer::equalsIgnoreCase(const char* s) const {
    size_t n = strlen(s);
    if (n != static_cast<size_t>(length_)) return false;
    for (size_t i = 0; i < n; ++i) {
        // tolower() is defined only for unsigned char values and EOF, so bytes above 127 must be
        // cast first.
        if (tolower(static_cast<unsigned char>(chars_[i])) !=
            tolower(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

bool StringBuffer::startsWith(const char* s) const {
    size_t n = strlen(s);
    return n <= static_cast<size_t>(length_) && (n == 0 || memcmp(chars_, s, n) == 0);
}

bool StringBuffer::endsWith(const char* s) const {
    size_t n = strlen(s);
    return n <= static_cast<size_t>(length_) &&
           (n == 0 || memcmp(chars_ + length_ - n, s, n) == 0);
}

// Finds overlapping matches too: "ana" in "banana" is at 1 from 0 and at 3 from 2. An empty s
// matches at from only inside the text, so on "abc" from 3 gives -1.
int StringBuffer::indexOf(const char* s, int from) const {
    int n = static_cast<int>(strlen(s));
    if (from < 0) from = 0;
    if (n == 0) return from < length_ ? from : -1;
    for (int p = from; p + n <= length_; ++p) {
        if (memcmp(chars_ + p, s, n) == 0) return p;
    }
    return -1;
}

int StringBuffer::lastIndexOf(const char* s) const {
    int n = static_cast<int>(strlen(s));
    // Unlike indexOf(), an empty s matches at the very end: 3 for "abc".
    if (n == 0) return length_;
    for (int p = length_ - n; p >= 0; --p) {
        if (memcmp(chars_ + p, s, n) == 0) return p;
    }
    return -1;
}

StringBuffer* StringBuffer::substring(int begin, int end) const {
    if (begin < 0 || end < begin || end > length_) {
        String* m = String::tmp.append("StringBuffer::substring: beginIndex = ")
                        ->append(begin)->append(", endIndex = ")->append(end)
                        ->append(", len = ")->append(length_);
        Exception* e = new Exception(*m);
        String::free(m);
        throw e;
    }
    // begin equal to end is valid and gives an empty buffer. The caller owns the result.
    StringBuffer* b = new StringBuffer(end - begin, 16);
    b->insert(0, chars_, begin, end - begin);
    return b;
}
