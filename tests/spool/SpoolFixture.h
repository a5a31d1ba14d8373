#ifndef TARVEX_TESTS_SPOOL_SPOOLFIXTURE_H
#define TARVEX_TESTS_SPOOL_SPOOLFIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <random>
#include <sstream>
#include <string>

#include "ThrownBy.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "spool/Session.h"
#include "spool/Store.h"

// A spool in a fresh temporary directory, with the store's settings set
// through the configuration API, and helpers to feed sessions from streams.
class SpoolTest : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/tvx-spooltest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        spool = root + "/spool";
        ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
        config.setItemFromText("spoolDir", spool.c_str());
        config.setItemFromText("maxOpenSessions", "3");
        config.setItemFromText("maxMBytesInSpoolDir", "100");
        config.setItemFromText("maxMBytesPerSession", "50");
        config.setItemFromText("reservedMBytes", "0");
        config.setKey(0, "imageOnTheFly", "on");
        config.setKey(0, "removeSessions", "off");
        config.writerCount = 0;
    }

    void TearDown() override {
        theStore = nullptr;
        Store::deleteTree(root, false);
    }

    static int noWait(Queue*, int) { return 0; }

    Session* open(Store& store, int connectionNo, const char* owner, const char* name,
                  bool discardOld = false) {
        return store.createSession(connectionNo, nullptr, noWait, owner, name, discardOld);
    }

    // Runs f and returns the message of the Exception it throws ("" if none).
    template <typename F>
    static std::string failure(F&& f) {
        return thrownBy(std::forward<F>(f));
    }

    // A read stream holding bytes followed by the text "NEXT\n", standing in
    // for the client connection: after an upload the stream must be at NEXT.
    static FILE* stream(const std::string& bytes, const char* tail = "NEXT\n") {
        FILE* f = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), f);
        fputs(tail, f);
        rewind(f);
        return f;
    }

    static std::string rest(FILE* f) {
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        return out;
    }

    static std::string randomBytes(size_t n, unsigned seed = 1) {
        std::mt19937 gen(seed);
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i < 256 ? i : gen() & 0xFF);
        return s;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void writeFile(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    std::string root;
    std::string spool;
};

// A store with one open session "s" of user "u" (directory `dir`).
class OpenSessionTest : public SpoolTest {
public:
    void SetUp() override {
        SpoolTest::SetUp();
        store = std::make_unique<Store>();
        session.reset(open(*store, 1, "u", "s"));
        dir = spool + "/u-s";
    }
    void TearDown() override {
        session.reset();
        store.reset();
        SpoolTest::TearDown();
    }

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    std::string dir;
};

#endif
