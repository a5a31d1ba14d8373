#ifndef TARVEX_TESTS_CONFIG_CONFIGTESTDIR_H
#define TARVEX_TESTS_CONFIG_CONFIGTESTDIR_H

// A temporary configuration directory for one test: TarvexdConfig points at
// <dir>/config while the object lives, and the global config is rebuilt
// from it by load().  The destructor rebuilds the configuration from the
// previous environment, then the directory is removed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TestDir.h"
#include "config/Config.h"

class ConfigTestDir : public TestDir {
public:
    ConfigTestDir() : TestDir("tvx-config-test") {
        saveEnv("TarvexdConfig", &savedConfig);
        saveEnv("HOME", &savedHome);
        setenv("TarvexdConfig", path("config").c_str(), 1);
    }

    ~ConfigTestDir() {
        restoreEnv("TarvexdConfig", savedConfig);
        restoreEnv("HOME", savedHome);
        config.reinitialize();
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // Rebuilds the global configuration from this directory, as at start-up.
    void load() const { config.reinitialize(); }

    // Writes the main file (and the root file, if given) and loads them.
    void load(const std::string& mainFile, const std::optional<std::string>& rootFile = {}) const {
        write("config", mainFile);
        if (rootFile) write("config-root", *rootFile);
        load();
    }

private:
    static void saveEnv(const char* name, std::optional<std::string>* saved) {
        const char* v = getenv(name);
        if (v != nullptr) *saved = v;
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

    std::optional<std::string> savedConfig;
    std::optional<std::string> savedHome;
};

#endif
