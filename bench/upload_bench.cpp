// Upload throughput of the spool's write path over loopback, next to the raw
// throughput of the same bytes from a loopback socket into a file.
//
//     upload_bench [megabytes per run (default 256)] [runs (default 5)]
//
// Both sides receive on a 127.0.0.1 connection into a file in the same
// temporary directory.  "putFile" reads the connection through a stdio
// stream and stores it with Session::putFile, as the connection handler
// does (each piece through Store::write with its lock, the writer wait and
// the space check); "raw" reads the socket with read() and writes the file
// with write(), 256 KiB at a time.  The best run of each is shown, and the
// ratio putFile / raw.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "config/Config.h"
#include "core/Exception.h"
#include "spool/Queue.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

using Clock = std::chrono::steady_clock;

int listenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        perror("listen");
        exit(1);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("connect");
        exit(1);
    }
    return fd;
}

void sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        size_t n = std::min<size_t>(65536, data.size() - done);
        ssize_t w = write(fd, data.data() + done, n);
        if (w <= 0) {
            perror("send");
            exit(1);
        }
        done += static_cast<size_t>(w);
    }
}

// Seconds for one transfer: `receive` runs on the accepting side with the
// connected descriptor.
double transfer(const std::string& data, const std::function<void(int)>& receive) {
    int port = 0;
    int listener = listenLoopback(&port);
    Clock::time_point start = Clock::now();
    std::thread receiver([&] {
        int fd = accept(listener, nullptr, nullptr);
        receive(fd);
        close(fd);
    });
    int fd = connectLoopback(port);
    sendAll(fd, data);
    receiver.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    close(listener);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    long long megabytes = argc > 1 ? atoll(argv[1]) : 256;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (megabytes <= 0 || runs <= 0) {
        fprintf(stderr, "usage: upload_bench [megabytes] [runs]\n");
        return 2;
    }
    char tmpl[] = "/tmp/tvx-upload-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string root = tmpl;
    std::string spool = root + "/spool";
    mkdir(spool.c_str(), 0700);

    std::string data(static_cast<size_t>(megabytes) << 20, '\0');
    unsigned x = 12345;
    for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);

    double bestRaw = 1e9, bestPut = 1e9;
    try {
        config.setItemFromText("spoolDir", spool.c_str());
        config.setItemFromText("maxMBytesInSpoolDir", std::to_string(megabytes * 4 + 100).c_str());
        config.setItemFromText("maxMBytesPerSession", std::to_string(megabytes * 2 + 10).c_str());
        config.setItemFromText("reservedMBytes", "0");
        config.setKey(0, "imageOnTheFly", "on");
        config.setKey(0, "removeSessions", "off");
        config.writerCount = 0;
        Store store;
        for (int run = 0; run < runs; ++run) {
            std::string rawFile = root + "/raw.bin";
            double raw = transfer(data, [&](int fd) {
                int out = open(rawFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                std::unique_ptr<char[]> buf(new char[262144]);
                size_t total = 0;
                while (total < data.size()) {
                    ssize_t n = read(fd, buf.get(), 262144);
                    if (n <= 0) break;
                    if (write(out, buf.get(), static_cast<size_t>(n)) != n) break;
                    total += static_cast<size_t>(n);
                }
                close(out);
            });
            unlink(rawFile.c_str());

            double put = transfer(data, [&](int fd) {
                FILE* in = fdopen(dup(fd), "r");
                std::unique_ptr<Session> session(store.createSession(
                    1, nullptr, [](Queue*, int) { return 0; }, "bench", "run", true));
                session->putFile(in, "upload.bin", static_cast<long long>(data.size()), 0644, 0);
                fclose(in);
            });
            store.remove("bench-run");
            bestRaw = std::min(bestRaw, raw);
            bestPut = std::min(bestPut, put);
        }
    } catch (Exception* e) {
        fprintf(stderr, "upload_bench: %s\n", e->cString());
        delete e;
        Store::deleteTree(root, false);
        return 1;
    }
    Store::deleteTree(root, false);

    double mb = static_cast<double>(megabytes);
    printf("upload of %lld MiB over 127.0.0.1, best of %d runs\n", megabytes, runs);
    printf("raw socket-to-file: %8.1f MiB/s\n", mb / bestRaw);
    printf("putFile:            %8.1f MiB/s\n", mb / bestPut);
    printf("ratio putFile/raw:  %8.3f\n", bestRaw / bestPut);
    return 0;
}
