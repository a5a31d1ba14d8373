/*
 * Gives audio tests their sample files, scripts and byte-level helpers. The first
 * AudioFiles::get() creates the directory and runs the generators, later calls return the same
 * object, and its destructor deletes the directory at program exit. script() writes into that
 * directory and so sets off generation too. sh() fails the running test on a bad exit status,
 * whereas make() only prints to stderr.
 */
#ifndef TARVEX_TESTS_AUDIO_AUDIOFIXTURES_H
#define TARVEX_TESTS_AUDIO_AUDIOFIXTURES_H

// Audio files made at test time with sox, lame and oggenc in a temporary
// directory that is removed again.  Generated once per test program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audiotest {

inline std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline uint32_t le32(const std::string& s, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    // Four bytes must exist from at onwards. The top byte is widened before its shift, as 0x80 <<
    // 24 does not fit a signed 32-bit int. Bytes 44 AC 00 00 give 68 + 172 * 256 = 44100.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline unsigned le16(const std::string& s, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return p[0] | p[1] << 8;
}

// Runs a shell command of the test itself (fixture generation, reference
// decodes); fails the test when it does not exit 0.
inline void sh(const std::string& command) {
    int rc = system(command.c_str());
    // ASSERT_EQ returns from sh() only; the calling test runs on unless it checks for the fatal
    // failure itself.
    ASSERT_EQ(rc, 0) << command;
}

class AudioFiles {
public:
    static AudioFiles& get() {
        static AudioFiles files;
        return files;
    }

    std::string dir;
    std::string path(const char* name) const { return dir + "/" + name; }

    // Durations chosen away from whole-second boundaries.
    static constexpr double toneSeconds = 3.2;

private:
    AudioFiles() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/tvx-audio-fixtures-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string d = dir;
        const char* q = " 2>/dev/null";
        // The length has to stay equal to toneSeconds. The MP3 files and tone.ogg are encoded from
        // this one, so it must be made before them.
        make("sox -n -r 44100 -c 2 -b 16 " + d + "/tone.wav synth 3.2 sine 440" + q);
        make("sox -n -r 48000 -c 2 -b 16 " + d + "/tone48k.wav synth 1.3 sine 440" + q);
        make("sox -n -r 22050 -c 1 -b 8 " + d + "/tone8bit.wav synth 1.3 sine 440" + q);
        make("lame --quiet -b 128 " + d + "/tone.wav " + d + "/tone.mp3");
        make("lame --quiet -b 128 --add-id3v2 --tt Title " + d + "/tone.wav " + d + "/tagged.mp3");
        make("lame --quiet -b 64 -m m " + d + "/tone.wav " + d + "/mono.mp3");
        make("lame --quiet -b 64 --resample 22.05 " + d + "/tone.wav " + d + "/mpeg2.mp3");
        make("oggenc -Q " + d + "/tone.wav -o " + d + "/tone.ogg");
        make("sox -n -r 22050 -c 1 -b 16 " + d + "/mono22k.wav synth 1.3 sine 440" + q);
        make("oggenc -Q " + d + "/mono22k.wav -o " + d + "/mono22k.ogg");
        make("sox -n -r 44100 -c 2 -b 16 " + d + "/noise.wav synth 4.7 whitenoise" + q);
        make("oggenc -Q " + d + "/noise.wav -o " + d + "/noise.ogg");
    }
    ~AudioFiles() {
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
        }
    }
    void make(const std::string& command) {
        // The constructor goes on after a failed command, so fixtures that do not depend on it are
        // still made.
        if (system(command.c_str()) != 0) fprintf(stderr, "fixture failed: %s\n", command.c_str());
    }
};

// A stand-in decoder: a shell script in the fixture directory.
inline std::string script(const char* name, const std::string& body) {
    std::string p = AudioFiles::get().path(name);
    writeFile(p, "#!/bin/sh\n" + body + "\n");
    // A file newly created by the stream has no execute permission, which running it by path
    // requires.
    chmod(p.c_str(), 0755);
    return p;
}

}  // namespace audiotest

#endif
