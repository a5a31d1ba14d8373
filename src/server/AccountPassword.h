#ifndef TARVEX_SERVER_ACCOUNTPASSWORD_H
#define TARVEX_SERVER_ACCOUNTPASSWORD_H

#include "core/String.h"

// The stored form of account passwords and the passwords the server invents
// for new accounts.
//
// The stored form is the classic DES-based crypt(3) hash with the fixed salt
// "VK", without the two salt characters it starts with: 11 characters, each
// a digit, a letter, "." or "/".  Accounts files written by earlier versions
// of the server hold exactly this form, so it must not change.  (DES crypt
// reads only the first 8 characters of a password.)
//
// Both operations are thread-safe: hashing uses crypt_r with a per-call
// state, inventing reads the operating system's random source.
class AccountPassword {
public:
    static constexpr const char* salt = "VK";
    static constexpr int hashLength = 11;
    static constexpr int inventedLength = 8;

    // The stored form of clear; a new heap String owned by the caller.
    // Throws Exception* "AccountPassword::hash: crypt failed" when libcrypt
    // cannot produce a DES hash.
    static String* hash(const char* clear);

    // Fills out (at least hashLength + 1 bytes) with the stored form of
    // clear, NUL-terminated; same failure as above.
    static void hash(const char* clear, char* out);

    // A new password of inventedLength upper-case letters "A" to "Z", each
    // drawn uniformly from getrandom().  A new heap String owned by the
    // caller.  Throws Exception* "AccountPassword::invent: getrandom failed"
    // when the random source cannot be read.
    static String* invent();
};

#endif
