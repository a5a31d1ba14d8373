#ifndef TARVEX_TESTS_INTEGRATION_DAEMONFIXTURE_H
#define TARVEX_TESTS_INTEGRATION_DAEMONFIXTURE_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestDir.h"

// A real tarvexd on a free 127.0.0.1 port, in an instance directory of its
// own that the fixture creates and removes:
//
//     DaemonFixture daemon;
//     daemon.set("maxOpenConnections", "2");   // configuration lines
//     daemon.start();                           // tarvexd --fg --stdout
//     auto c = daemon.connectTVXP();            // greeted connection
//     c->send("noop\n");
//     EXPECT_EQ(c->readLine(), "OK ");
//
// The instance directory holds conf/ (config, config-root, greeting,
// accounts), log/, spool/, home/, http/, export/, tools/ (stand-ins for the
// external programs) and vdrive/ (VDRIVE_DIR).  The configuration runs in
// simulation mode; the disc tools are small stand-in scripts that report one
// writer, or (Tools::virtualDrivesWhereBuilt) the virtual drives of the
// build's bin directory (TARVEX_BIN_DIR) where they exist.  The daemon runs in a process group of
// its own; the destructor kills the group and reaps the daemon.
class DaemonFixture {
public:
    // One client connection with raw line I/O.  Reads time out (generously)
    // instead of blocking a test for ever.
    class Connection {
    public:
        explicit Connection(int fd);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        void send(const std::string& bytes);
        // The next line without its LF; nullopt at the end of the stream or
        // after timeoutMs.
        std::optional<std::string> readLine(int timeoutMs = 30000);
        // Lines up to and including the first "OK " / "ERR " line.
        std::vector<std::string> readReply(int timeoutMs = 30000);
        // True when the server closed the connection within timeoutMs
        // (everything still sent is read and dropped).
        bool waitClosed(int timeoutMs = 30000);
        // Half-closes the sending direction.
        void shutdownSend();
        int fd() const { return socketFd; }

    private:
        int socketFd;
        std::string buffered;
        bool eof = false;
    };

    // Which programs stand in for the disc tools.  The stand-in scripts
    // make the writer table fixed: one drive "TVXTEST DVD-RW DVD+RW
    // CD-Writer" (CD-R 8, CD-RW 4, every DVD type 2, reading 16).
    enum class Tools { virtualDrivesWhereBuilt, standIns };

    explicit DaemonFixture(Tools tools = Tools::standIns);
    ~DaemonFixture();
    DaemonFixture(const DaemonFixture&) = delete;
    DaemonFixture& operator=(const DaemonFixture&) = delete;

    // ---- Before start() ------------------------------------------------------
    // Sets (or overrides) a line of the main configuration file.
    void set(const std::string& key, const std::string& value);
    // Removes a line the fixture would write.
    void unset(const std::string& key);
    // The greeting file's exact content (the default: one line
    // "Welcome to the test server").
    void setGreeting(const std::string& text);
    // Log to logDir/log instead of standard output (no "--stdout").
    void setLogToFile(bool toFile) { logToFile = toFile; }
    void setEnv(const std::string& name, const std::string& value);
    // Installs a stand-in mail program that records its arguments (one per
    // line) in mailArgsPath() and its input in mailInputPath(), and ends
    // with `exitStatus`.
    void installMailStandIn(int exitStatus = 0);
    // Extra command-line arguments (replacing "--fg --stdout").
    void setArguments(const std::vector<std::string>& args) { arguments = args; }

    // Writes the configuration and starts the daemon; waits until it
    // accepts connections (its "waiting for request..." line when the log
    // level shows it, else the listening port).  Fails the test (ADD_FAILURE
    // with the daemon's output) and returns false when it does not come up.
    bool start(int timeoutMs = 60000);
    // Writes the configuration, runs the program with the arguments set and
    // waits for it to end: its wait status (-1 after timeoutMs).
    int runToEnd(int timeoutMs = 60000);

    // ---- While running ---------------------------------------------------------
    // A raw connection (nothing sent yet).
    std::unique_ptr<Connection> connect();
    // A connection that sent "TVXP" + CR LF and has read the greeting; the
    // greeting lines are stored in `greeting` if it is not null.
    std::unique_ptr<Connection> connectTVXP(std::vector<std::string>* greeting = nullptr);

    // Sends a signal to the daemon.
    void signal(int sig);
    // Waits for the daemon to end; its wait status, or -1 after timeoutMs.
    int waitExit(int timeoutMs = 30000);
    bool running();

    // The daemon's output (its log with --stdout) or the log file.
    std::string logText() const;
    // Waits until the log holds `text`; true when it does.
    bool waitForLog(const std::string& text, int timeoutMs = 30000) const;

    int port() const { return portNo; }
    pid_t pid() const { return daemonPid; }
    const std::string& dir() const { return instanceDir; }
    std::string path(const std::string& relative) const { return instanceDir + "/" + relative; }
    std::string mailArgsPath() const { return path("mail.args"); }
    std::string mailInputPath() const { return path("mail.input"); }
    static std::string binDir();

    // Whole file content ("" when it cannot be read).
    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& content, int mode = 0644);

private:
    bool spawn();
    void writeTools(Tools tools);
    void writeConfiguration();
    bool portListening() const;

    TestDir scratch{"tvx-daemon-test"};
    const std::string& instanceDir = scratch.dir;
    int portNo = 0;
    pid_t daemonPid = -1;
    int exitStatus = -1;
    bool logToFile = false;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    std::map<std::string, std::string> environment;
    std::string greetingText = "Welcome to the test server\n";
};

#endif
