#include "server/AccountPassword.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/Exception.h"

void AccountPassword::hash(const char* clear, char* out) {
    // crypt_data is 32 KiB: too big for the stacks of connection threads
    // to take lightly, so it lives on the heap.  Zeroed, as crypt_r wants.
    auto data = std::make_unique<struct crypt_data>();
    memset(data.get(), 0, sizeof(struct crypt_data));
    // DES crypt reads only the first 8 characters, but libxcrypt refuses a
    // passphrase of 512 bytes or more outright; a command word can be longer.
    // Handing over just the characters that count gives every password the
    // hash it always had.
    char significant[9] = {};
    strncpy(significant, clear, sizeof significant - 1);
    const char* result = crypt_r(significant, salt, data.get());
    explicit_bzero(significant, sizeof significant);
    // libxcrypt reports failure with a short "*0"/"*1" text (or null).
    if (result == nullptr || strlen(result) != 2 + hashLength ||
        strncmp(result, salt, 2) != 0) {
        throw new Exception("AccountPassword::hash: crypt failed");
    }
    memcpy(out, result + 2, hashLength);
    out[hashLength] = '\0';
}

String* AccountPassword::hash(const char* clear) {
    char out[hashLength + 1];
    hash(clear, out);
    return new String(out);
}

String* AccountPassword::invent() {
    char letters[inventedLength + 1];
    int filled = 0;
    while (filled < inventedLength) {
        unsigned char pool[32];
        ssize_t n = getrandom(pool, sizeof pool, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw new Exception("AccountPassword::invent: getrandom failed");
        }
        for (ssize_t i = 0; i < n && filled < inventedLength; ++i) {
            // 234 = 9 * 26: dropping the bytes above it keeps every letter
            // equally likely.
            if (pool[i] >= 234) continue;
            letters[filled++] = static_cast<char>('A' + pool[i] % 26);
        }
    }
    letters[inventedLength] = '\0';
    return new String(letters);
}
