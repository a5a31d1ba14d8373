#ifndef TARVEX_CONFIG_CONFIGSTABLETEXT_H
#define TARVEX_CONFIG_CONFIGSTABLETEXT_H

#include <atomic>

// A text setting that other threads read through a plain const char* while
// a reload may replace it.  A pointer returned by get() stays valid for the
// rest of the process: a replaced text is retired, never freed.  Retired
// texts are only created when the value really changes, so the memory kept
// is bounded by the number of changes made by reloads.
//
// set() is meant for the one thread that reads the configuration; get() may
// be called from any thread at any time.
class ConfigStableText {
public:
    explicit ConfigStableText(const char* text = "");
    ~ConfigStableText();
    ConfigStableText(const ConfigStableText&) = delete;
    ConfigStableText& operator=(const ConfigStableText&) = delete;

    const char* get() const { return current.load(std::memory_order_acquire); }
    // A null text is stored as null (for optional settings).
    void set(const char* text);

private:
    std::atomic<const char*> current;
};

#endif
