// Runs the virtual-drive programs of the build in a temporary VDRIVE_DIR,
// the way the server runs the real tools: a child process whose standard
// output and error arrive merged through one pipe.
#ifndef TARVEX_TESTS_VDRIVE_VDRIVE_HARNESS_H
#define TARVEX_TESTS_VDRIVE_VDRIVE_HARNESS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestDir.h"

namespace vdtest {

struct Result {
    int status = -1;  // exit code, 128 + signal, -1 when it could not run
    std::string out;  // standard output and error as they came

    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
    std::vector<std::string> lines() const {
        // Progress lines end in CR, as on a terminal.
        std::vector<std::string> result;
        std::string line;
        for (char c : out) {
            if (c == '\n' || c == '\r') {
                if (!line.empty()) result.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) result.push_back(line);
        return result;
    }
};

inline std::string bin(const std::string& name) {
    return std::string(TARVEX_BIN_DIR) + "/" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A temporary VDRIVE_DIR and a scratch directory, removed afterwards.
class VdriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.made());
        state_ = root_ + "/state";
        work_ = root_ + "/work";
        std::filesystem::create_directories(work_);
    }

    // Runs a program of the build (or any program when `program` is a path
    // or a name on PATH).  `stdinFd` is given to the child (then closed here).
    // As run(), and sends `signal` to the program once its output holds
    // `trigger` (as the server stops a write at the countdown).
    Result runAndSignal(const std::vector<std::string>& argv, const std::string& trigger,
                        int signal) {
        trigger_ = trigger;
        signal_ = signal;
        Result r = run(argv);
        trigger_.clear();
        return r;
    }

    Result run(const std::vector<std::string>& argv, int stdinFd = -1, const std::string& cwd = "",
               const std::vector<std::string>& extraEnv = {}) {
        Result r;
        int p[2];
        EXPECT_EQ(0, pipe(p));
        std::string program = argv[0];
        if (program.find('/') == std::string::npos && std::filesystem::exists(bin(program)))
            program = bin(program);
        std::vector<std::string> env = {
            "VDRIVE_DIR=" + state_, "VDRIVE_SPEED=" + speed_,
            "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
            "MKISOFS=mkisofs"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME"})
            if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        for (const std::string& e : extraEnv) {
            std::string key = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& have) { return have.rfind(key, 0) == 0; });
            env.push_back(e);
        }
        pid_t pid = fork();
        if (pid == 0) {
            dup2(stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY), 0);
            dup2(p[1], 1);
            dup2(p[1], 2);
            close(p[0]);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(129);
            std::vector<char*> cargv, cenv;
            for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
            cargv[0] = const_cast<char*>(program.c_str());
            cargv.push_back(nullptr);
            for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
            cenv.push_back(nullptr);
            execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(128);
        }
        close(p[1]);
        if (stdinFd >= 0) close(stdinFd);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        char buf[4096];
        for (;;) {
            struct pollfd pfd = {p[0], POLLIN, 0};
            if (poll(&pfd, 1, 1000) > 0) {
                ssize_t n = read(p[0], buf, sizeof buf);
                if (n <= 0) break;
                r.out.append(buf, static_cast<size_t>(n));
                if (!trigger_.empty() && r.has(trigger_)) {
                    kill(pid, signal_);
                    trigger_.clear();
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << argv[0] << " did not end";
                break;
            }
        }
        close(p[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    // Starts a producer whose standard output becomes the read end returned
    // (for "mkisofs ... | cdrecord ... -").  The producer is reaped by reap().
    int startProducer(const std::vector<std::string>& argv, const std::string& cwd) {
        int p[2];
        EXPECT_EQ(0, pipe(p));
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(p[0]);
            if (chdir(cwd.c_str()) != 0) _exit(129);
            std::vector<char*> cargv;
            for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
            cargv.push_back(nullptr);
            execvp(cargv[0], cargv.data());
            _exit(128);
        }
        close(p[1]);
        producers_.push_back(pid);
        return p[0];
    }
    int reap() {
        int last = -1;
        for (pid_t pid : producers_) {
            int status = 0;
            waitpid(pid, &status, 0);
            last = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        producers_.clear();
        return last;
    }

    Result vdrive(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"vdrive"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // A directory of files with the given names and contents below work_.
    std::string makeTree(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files) {
        std::string dir = work_ + "/" + name;
        for (const auto& [path, content] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(dir + "/" + path).parent_path());
            writeFile(dir + "/" + path, content);
        }
        std::filesystem::create_directories(dir);
        return dir;
    }

    // An ISO image of `dir` made by mkisofs, as the server makes it.
    std::string makeImage(const std::string& dir, const std::string& name,
                          const std::vector<std::string>& extra = {}) {
        std::string path = work_ + "/" + name;
        std::vector<std::string> argv = {"mkisofs", "-quiet", "-rational-rock",
                                         "-joliet", "-o",     path};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(".");
        Result r = run(argv, -1, dir);
        EXPECT_EQ(0, r.status) << r.out;
        return path;
    }

    int openRead(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

    // Pseudo-random bytes, so that misplaced blocks show.
    static std::string noise(size_t size, unsigned seed) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            s[i] = static_cast<char>(seed >> 16);
        }
        return s;
    }

    TestDir scratch_{"vdrive-test"};
    const std::string& root_ = scratch_.dir;
    std::string state_, work_;
    std::string speed_ = "0";
    std::string trigger_;
    int signal_ = 0;
    std::vector<pid_t> producers_;
};

}  // namespace vdtest

#endif  // TARVEX_TESTS_VDRIVE_VDRIVE_HARNESS_H
