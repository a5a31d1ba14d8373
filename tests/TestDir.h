#ifndef TARVEX_TESTS_TESTDIR_H
#define TARVEX_TESTS_TESTDIR_H

// A scratch directory under /tmp for one test, removed with everything in
// it when the object goes (even when an assertion has ended the test early).
// Its name starts with "/tmp/<prefix>"; `dir` holds it without a trailing
// slash.  When the directory cannot be made the test fails, and `dir` names
// a directory that does not exist (and is never removed).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestDir {
public:
    explicit TestDir(const char* prefix = "tvx-test") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        dir = std::string("/tmp/") + prefix + "-unmade";
        made_ = mkdtemp(pattern.data()) != nullptr;
        if (made_)
            dir = pattern;
        else
            ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    }

    ~TestDir() {
        if (!made_) return;
        // A test may have taken the rights away to provoke a failure.
        chmod(dir.c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Writes (replaces) a file below the directory and returns its path.  A
    // mode other than 0 is set afterwards (0755 makes a stand-in program).
    std::string write(const std::string& name, const std::string& text,
                      mode_t mode = 0) const {
        const std::string p = path(name);
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out << text;
        }
        if (mode != 0) chmod(p.c_str(), mode);
        return p;
    }

    // The whole content of a file below the directory ("" when it is missing).
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // True when the directory was made.
    bool made() const { return made_; }

    std::string dir;

private:
    bool made_ = false;
};

#endif  // TARVEX_TESTS_TESTDIR_H
