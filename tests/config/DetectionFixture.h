#ifndef TARVEX_TESTS_CONFIG_DETECTIONFIXTURE_H
#define TARVEX_TESTS_CONFIG_DETECTIONFIXTURE_H

// A throw-away server instance for the detection and check tests: a
// temporary directory with a configuration file, spool, log and home
// directories and a bin directory for stand-in tools (small shell scripts
// that print what a real tool would, or misbehave on purpose).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ThrownBy.h"
#include "TestDir.h"
#include "config/Config.h"
#include "core/Exception.h"

class DetectionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        // Readable for everybody, so that a test may look at it with the
        // rights of another user.
        chmod(dir.c_str(), 0755);
        for (const char* sub : {"/spool", "/log", "/home", "/bin"})
            std::filesystem::create_directory(dir + sub);
    }

    // Writes the configuration (simulation mode, the instance's directories,
    // then extraLines) and builds config from it as at start-up.
    void startConfig(const std::string& extraLines = "", const std::string& rootLines = "") {
        std::string text = "simulation = on\n"
                           "spoolDir = " + dir + "/spool\n"
                           "logDir = " + dir + "/log\n"
                           "homeDir = " + dir + "/home\n"
                           "rootGatePath = " + dir + "/bin/no-gate\n" +
                           extraLines;
        writeFile(dir + "/config", text);
        if (!rootLines.empty()) writeFile(dir + "/config-root", rootLines);
        setenv("TarvexdConfig", (dir + "/config").c_str(), 1);
        config.reinitialize();
        ASSERT_LT(config.errorLevel, 100) << config.errorMessage.cString();
    }

    static void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        chmod(path.c_str(), mode);
    }

    // A stand-in tool in the instance's bin directory; body is sh.
    std::string script(const std::string& name, const std::string& body) {
        return scratch.write("bin/" + name, "#!/bin/sh\n" + body, 0755);
    }

    // Runs f and returns the message of the Exception it throws, or "" when
    // it returns normally.
    static std::string failureOf(const std::function<void()>& f, std::string* help = nullptr) {
        return thrownBy(f, help);
    }

    // Runs f without root rights and returns the text f returned: as it is
    // when the test does not run as root, else in a child process with the
    // rights of user and group "nobody" (65534).  For checks whose answer
    // depends on not being root.
    static std::string asNobody(const std::function<std::string()>& f) {
        if (geteuid() != 0) return f();
        int fds[2];
        if (pipe(fds) != 0) return "pipe failed";
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string text = "cannot drop rights";
            if (setgid(65534) == 0 && setuid(65534) == 0) text = f();
            ssize_t ignored = write(fds[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status;
        waitpid(pid, &status, 0);
        return text;
    }

    TestDir scratch{"tvx-detect-test"};
    const std::string& dir = scratch.dir;
};

#endif
