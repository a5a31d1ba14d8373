#ifndef TARVEX_TESTS_CONFIG_CONFIGTESTDIR_H
#define TARVEX_TESTS_CONFIG_CONFIGTESTDIR_H

// A temporary configuration directory for one test: TarvexdConfig points at
// <dir>/config while the object lives, and the global config is rebuilt
// from it by load().  The destructor removes the directory and rebuilds the
// configuration from the previous environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/Config.h"

class ConfigTestDir {
public:
    ConfigTestDir() {
        char tmpl[] = "/tmp/tvx-config-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        dir = made != nullptr ? made : "/tmp";
        saveEnv("TarvexdConfig", &savedConfig);
        saveEnv("HOME", &savedHome);
        setenv("TarvexdConfig", path("config").c_str(), 1);
    }

    ~ConfigTestDir() {
        restoreEnv("TarvexdConfig", savedConfig);
        restoreEnv("HOME", savedHome);
        config.reinitialize();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    ConfigTestDir(const ConfigTestDir&) = delete;
    ConfigTestDir& operator=(const ConfigTestDir&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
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

    std::string dir;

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
