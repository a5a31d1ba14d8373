/*
 * Checks what is read out of the headers of MP3, Ogg Vorbis and WAV files, and how playing times
 * and failures are reported. Hand-made byte strings go to disk through tempFile and are then
 * inspected by path, which gives exact control over single header bits. Encoded files from
 * AudioFiles cover the same functions on real streams. Failures are compared by message, which
 * thrownBy catches and returns.
 */
#include "audio/AudioInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "audio/AudioFixtures.h"
#include "ThrownBy.h"

using namespace audiotest;

namespace {

// Takes ints so that values such as 0xFF need no cast at the call. Zero bytes are kept, whereas a
// string built from a plain literal would end at the first one.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// The message of the Exception* thrown by f, or "" when nothing is thrown.
std::string tempFile(const char* name, const std::string& content) {
    // A second call with the same name reuses the path, so the parameterized frame cases all go
    // through frame.mp3, one after the other.
    std::string p = AudioFiles::get().path(name);
    writeFile(p, content);
    return p;
}

}  // namespace

// One header and what must be read from it. The cases fill the fields by position, so their order
// matters. The name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores. bitRate is in kbit/s.
struct FrameCase {
    const char* name;
    std::string content;
    long long offset;
    int version, layer, bitRate, sampleRate, channels;
};

class MP3FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MP3FrameTest, DecodesTheFirstFrameHeader) {
    const FrameCase& k = GetParam();
    std::string path = tempFile("frame.mp3", k.content);
    MP3Info info = inspectMP3(path.c_str());
    EXPECT_EQ(info.headerOffset, k.offset);
    EXPECT_EQ(info.version, k.version);
    EXPECT_EQ(info.layer, k.layer);
    EXPECT_EQ(info.bitRate, k.bitRate);
    // 1 kbit/s is 1000 / 8 = 125 bytes per second, so 128 gives 16000.
    EXPECT_EQ(info.bytesPerSecond, k.bitRate * 125);
    EXPECT_EQ(info.sampleRate, k.sampleRate);
    EXPECT_EQ(info.channels, k.channels);
    EXPECT_EQ(info.fileSize, static_cast<long long>(k.content.size()));
}

// An ID3v2 tag whose UTF-16 title starts with the byte order mark FF FE,
// which looks like a frame sync to a plain scan.
static std::string id3WithBOM() {
    // The last size byte is 10, which does not count the 10 bytes of the tag header itself. The
    // frame is therefore expected at 10 + 10 = 20, while the byte order mark sits at 10.
    return "ID3" + bytes({3, 0, 0, 0, 0, 0, 10}) + bytes({0xFF, 0xFE, 0x54, 0, 0x69, 0, 0, 0, 0, 0}) +
           bytes({0xFF, 0xFB, 0x90, 0x64});
}

// In FF FB 90 64, FB says version 1 and layer 3, the high half of 90 is bit rate index 9 (128),
// its next two bits 00 mean 44100, and the top two bits of 64 are not 11, which would be mono.
// Reserved or free values do not reject a header: layer becomes 0, the sample rate -1, the bit
// rate 1. Bit rate index 15 does, so bad_bitrate_skipped is found at 3 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Headers, MP3FrameTest,
    ::testing::Values(
        FrameCase{"v1_layer3_128k", bytes({0xFF, 0xFB, 0x90, 0x64}), 0, 1, 3, 128, 44100, 2},
        FrameCase{"mono", bytes({0xFF, 0xFB, 0x90, 0xC4}), 0, 1, 3, 128, 44100, 1},
        FrameCase{"v2_layer3_16k", bytes({0xFF, 0xF3, 0x48, 0xC4}), 0, 2, 3, 32, 16000, 1},
        FrameCase{"v1_layer2_48k", bytes({0xFF, 0xFD, 0x94, 0x00}), 0, 1, 2, 160, 48000, 2},
        FrameCase{"v1_layer1_reserved_rate", bytes({0xFF, 0xFF, 0x1C, 0x00}), 0, 1, 1, 32, -1, 2},
        FrameCase{"v2_layer1", bytes({0xFF, 0xF7, 0x90, 0x00}), 0, 2, 1, 144, 22050, 2},
        FrameCase{"reserved_layer", bytes({0xFF, 0xF9, 0x90, 0x00}), 0, 1, 0, 1, 44100, 2},
        FrameCase{"free_format", bytes({0xFF, 0xFB, 0x00, 0x00}), 0, 1, 3, 1, 44100, 2},
        FrameCase{"after_junk", "AB" + bytes({0xFF, 0x10, 0xFF, 0xFB, 0x90, 0x64}), 4, 1, 3, 128,
                  44100, 2},
        FrameCase{"bad_bitrate_skipped", bytes({0xFF, 0xFB, 0xF0, 0xFF, 0xFB, 0x90, 0x64}), 3, 1,
                  3, 128, 44100, 2},
        FrameCase{"behind_id3v2_tag", id3WithBOM(), 20, 1, 3, 128, 44100, 2},
        // A tag size beyond the end of the file: scanned like any data.
        FrameCase{"damaged_id3v2_tag",
                  "ID3" + bytes({3, 0, 0, 0x7F, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64}), 10, 1, 3, 128,
                  44100, 2}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(InspectMP3, RejectsFilesWithoutFrameHeader) {
    EXPECT_EQ(thrownBy([] { inspectMP3(tempFile("text.mp3", "just some text\n").c_str()); }),
              "is not a MP3");
    // Sync and bit rate are valid here, but the fourth header byte is missing, so three matching
    // bytes at the end of a file must not count as a frame.
    EXPECT_EQ(thrownBy([] { inspectMP3(tempFile("cut.mp3", bytes({0, 0xFF, 0xFB, 0x90})).c_str()); }),
              "is not a MP3");
    EXPECT_EQ(thrownBy([] { inspectMP3(tempFile("empty.mp3", "").c_str()); }), "is not a MP3");
    std::string missing = AudioFiles::get().path("missing.mp3");
    EXPECT_EQ(thrownBy([&] { inspectMP3(missing.c_str()); }), "Cannot open " + missing);
}

TEST(InspectMP3, ReadsEncodedFiles) {
    const AudioFiles& f = AudioFiles::get();
    MP3Info tone = inspectMP3(f.path("tone.mp3").c_str());
    EXPECT_EQ(tone.headerOffset, 0);
    EXPECT_EQ(tone.version, 1);
    EXPECT_EQ(tone.layer, 3);
    EXPECT_EQ(tone.bitRate, 128);
    EXPECT_EQ(tone.bytesPerSecond, 16000);
    EXPECT_EQ(tone.sampleRate, 44100);
    EXPECT_EQ(tone.channels, 2);
    // Playing times are whole seconds, rounded down: about 3.2 s gives 3.
    EXPECT_EQ(tone.playingTime(), 3);
    // Within a few frames (26 ms each) of the encoder's padding.
    EXPECT_NEAR(tone.fileSize / 16000.0, AudioFiles::toneSeconds, 0.1);

    MP3Info tagged = inspectMP3(f.path("tagged.mp3").c_str());
    std::string raw = readFile(f.path("tagged.mp3"));
    ASSERT_EQ(raw.substr(0, 3), "ID3");
    // The tag size is stored as four bytes of 7 bits each, highest first. For example, 0, 0, 2, 1
    // means 2 * 128 + 1 = 257, and the tag ends at 267 with its 10-byte header. The mask also
    // removes the sign extension where char is signed.
    long long tagEnd = 10 + ((raw[6] & 0x7F) << 21 | (raw[7] & 0x7F) << 14 |
                             (raw[8] & 0x7F) << 7 | (raw[9] & 0x7F));
    EXPECT_EQ(tagged.headerOffset, tagEnd);
    EXPECT_EQ(tagged.layer, 3);
    EXPECT_EQ(tagged.bitRate, 128);
    EXPECT_EQ(tagged.playingTime(), 3);

    MP3Info mono = inspectMP3(f.path("mono.mp3").c_str());
    EXPECT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.bytesPerSecond, 8000);
    EXPECT_NEAR(mono.fileSize / 8000.0, AudioFiles::toneSeconds, 0.15);

    MP3Info mpeg2 = inspectMP3(f.path("mpeg2.mp3").c_str());
    EXPECT_EQ(mpeg2.version, 2);
    EXPECT_EQ(mpeg2.sampleRate, 22050);
    EXPECT_EQ(mpeg2.bitRate, 64);
    EXPECT_EQ(mpeg2.playingTime(), 3);
}

// The granule position counts samples per channel, so dividing it by the sample rate gives the
// length: 141120 / 44100 = 3.2.
TEST(InspectOgg, ReadsTheGranulePositionOfTheLastPage) {
    const AudioFiles& f = AudioFiles::get();
    OggInfo tone = inspectOgg(f.path("tone.ogg").c_str());
    EXPECT_EQ(tone.vorbisVersion, 0u);
    EXPECT_EQ(tone.channels, 2);
    EXPECT_EQ(tone.sampleRate, 44100);
    EXPECT_EQ(tone.granulePosition, 141120);  // 3.2 s of samples, exactly
    EXPECT_EQ(tone.playingTime(), 3);
    // The search for the last page covers at most the final 16384 bytes. The two size assertions
    // make sure that tone.ogg takes the short-file branch and noise.ogg the other one.
    ASSERT_LT(tone.fileSize, 16384);
    EXPECT_EQ(tone.scanStart, 44);  // right after the identification header

    OggInfo noise = inspectOgg(f.path("noise.ogg").c_str());
    ASSERT_GT(noise.fileSize, 16384);
    EXPECT_EQ(noise.scanStart, noise.fileSize - 16384);
    EXPECT_EQ(noise.granulePosition, 207270);  // 4.7 s
    EXPECT_EQ(noise.playingTime(), 4);
}

TEST(InspectOgg, WithoutPageNearTheEndReportsZero) {
    // 58 bytes are the complete first page: 28 bytes of page header and the 30-byte identification
    // packet. With the zeros the file has 20058 bytes, so the search starts at 20058 - 16384 =
    // 3674, past the only page. The sample rate still comes from the front of the file.
    std::string first = readFile(AudioFiles::get().path("tone.ogg")).substr(0, 58);
    std::string p = tempFile("headonly.ogg", first + std::string(20000, '\0'));
    OggInfo info = inspectOgg(p.c_str());
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.granulePosition, 0);
    EXPECT_EQ(info.playingTime(), 0);
}

TEST(InspectOgg, Failures) {
    std::string ogg = readFile(AudioFiles::get().path("tone.ogg"));
    // Pins the layout on which the offsets below rest: the version is at 35 to 38, the channel
    // count at 39 and the sample rate at 40 to 43. Cutting at 37 thus ends inside the version,
    // cutting at 41 inside the sample rate.
    ASSERT_EQ(ogg.substr(29, 6), "vorbis");
    std::string v1 = ogg;
    v1[35] = 1;
    struct {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"noident.ogg", "OggS and no header at all", "no Vorbis identification header"},
        {"v1.ogg", v1, "unknown vorbis_version 1"},
        {"cut1.ogg", ogg.substr(0, 37), "Unexpected end of input stream"},
        {"cut2.ogg", ogg.substr(0, 41), "Unexpected end of input stream"},
    };
    for (auto& k : cases) {
        std::string p = tempFile(k.name, k.content);
        EXPECT_EQ(thrownBy([&] { inspectOgg(p.c_str()); }), k.message) << k.name;
    }
    std::string missing = AudioFiles::get().path("missing.ogg");
    EXPECT_EQ(thrownBy([&] { inspectOgg(missing.c_str()); }), "Cannot open " + missing);
}

// The numbers depend on each other: 2 channels of 2 bytes make a block of 4, 44100 * 4 = 176400
// bytes per second, and 564480 / 176400 = 3.2 s.
TEST(InspectWAV, ReadsTheCanonicalHeader) {
    const AudioFiles& f = AudioFiles::get();
    WAVInfo tone = inspectWAV(f.path("tone.wav").c_str());
    EXPECT_EQ(tone.formatTag, 1);
    EXPECT_EQ(tone.channels, 2);
    EXPECT_EQ(tone.sampleRate, 44100);
    EXPECT_EQ(tone.bytesPerSecond, 176400);
    EXPECT_EQ(tone.blockAlign, 4);
    EXPECT_EQ(tone.bitsPerSample(), 16);
    EXPECT_EQ(tone.dataSize, 564480u);
    EXPECT_EQ(tone.playingTime(), 3);
    EXPECT_TRUE(tone.isCDReady());

    WAVInfo small = inspectWAV(f.path("tone8bit.wav").c_str());
    EXPECT_EQ(small.channels, 1);
    EXPECT_EQ(small.bitsPerSample(), 8);
    EXPECT_EQ(small.sampleRate, 22050);
    EXPECT_FALSE(small.isCDReady());
}

// An MP3 or a missing file must answer false here, whereas inspectWAV throws for a path that
// cannot be opened.
TEST(InspectWAV, CDReadyOnlyForStereo16Bit44100) {
    const AudioFiles& f = AudioFiles::get();
    EXPECT_TRUE(isCDReadyWAV(f.path("tone.wav").c_str()));
    EXPECT_FALSE(isCDReadyWAV(f.path("tone48k.wav").c_str()));
    EXPECT_FALSE(isCDReadyWAV(f.path("tone8bit.wav").c_str()));
    EXPECT_FALSE(isCDReadyWAV(f.path("tone.mp3").c_str()));
    EXPECT_FALSE(isCDReadyWAV(f.path("missing.wav").c_str()));
}

TEST(InspectWAV, Failures) {
    // The 44 header bytes are enough for these cases; no samples follow.
    std::string wav = readFile(AudioFiles::get().path("tone.wav")).substr(0, 44);
    std::string floating = wav;
    // Offset 20 is the low byte of the format tag. PCM is 1, and 3 stands for floating point
    // samples.
    floating[20] = 3;
    std::string p = tempFile("float.wav", floating);
    EXPECT_EQ(thrownBy([&] { inspectWAV(p.c_str()); }), "has an invalid format");
    // The text is longer than 44 bytes, so it is refused for its content. short.wav below is one
    // byte too short instead.
    p = tempFile("text.wav", "this is a text file, long enough to hold a header\n");
    EXPECT_EQ(thrownBy([&] { inspectWAV(p.c_str()); }), "is not a WAV");
    p = tempFile("short.wav", wav.substr(0, 43));
    EXPECT_EQ(thrownBy([&] { inspectWAV(p.c_str()); }), "is not a WAV");
    std::string missing = AudioFiles::get().path("missing.wav");
    EXPECT_EQ(thrownBy([&] { inspectWAV(missing.c_str()); }), "Cannot open " + missing);
}

// Endings count in all lower or all upper case. A mixed one such as .Mp3 is unknown and gives -1,
// not an exception.
TEST(PlayingTime, ChosenByTheEndOfTheName) {
    const AudioFiles& f = AudioFiles::get();
    sh("cp " + f.path("tone.mp3") + " " + f.path("UPPER.MP3"));
    sh("cp " + f.path("noise.ogg") + " " + f.path("UPPER.OGG"));
    EXPECT_EQ(playingTimeOf(f.path("tone.mp3").c_str()), 3);
    EXPECT_EQ(playingTimeOf(f.path("UPPER.MP3").c_str()), 3);
    EXPECT_EQ(playingTimeOf(f.path("tone.ogg").c_str()), 3);
    EXPECT_EQ(playingTimeOf(f.path("UPPER.OGG").c_str()), 4);
    EXPECT_EQ(playingTimeOf(f.path("tone.wav").c_str()), 3);
    EXPECT_EQ(playingTimeOf(f.path("tone.Mp3").c_str()), -1);
    EXPECT_EQ(playingTimeOf("notes.txt"), -1);
}
