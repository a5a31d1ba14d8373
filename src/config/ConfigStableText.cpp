#include "config/ConfigStableText.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Texts that were replaced while other threads may still hold them.  Created
// on first use and never destroyed, so that retiring works during static
// construction and destruction too; the texts stay reachable (no leak
// report) because the store does.
struct RetiredTexts {
    std::mutex mutex;
    std::vector<const char*> texts;
};

RetiredTexts& retired() {
    static RetiredTexts* store = new RetiredTexts;
    return *store;
}

void retire(const char* text) {
    if (text == nullptr) return;
    RetiredTexts& store = retired();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.texts.push_back(text);
}

const char* copyOf(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

}  // namespace

ConfigStableText::ConfigStableText(const char* text) : current(copyOf(text)) {}

ConfigStableText::~ConfigStableText() {
    retire(current.exchange(nullptr));
}

void ConfigStableText::set(const char* text) {
    const char* old = current.load(std::memory_order_acquire);
    if (old == text) return;
    if (old != nullptr && text != nullptr && strcmp(old, text) == 0) return;
    if (old == nullptr && text == nullptr) return;
    current.store(copyOf(text), std::memory_order_release);
    retire(old);
}
