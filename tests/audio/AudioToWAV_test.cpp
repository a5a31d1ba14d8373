#include "audio/AudioToWAV.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Process.h"
#include "audio/AudioFixtures.h"
#include "core/UniqueFile.h"
#include "ThrownBy.h"

using namespace audiotest;

namespace {

using FilePtr = UniqueFile;

// Reads from the converter until it has nothing more or throws; the
// message of what it threw, "" when it did not.
std::string drainFailure(AudioToWAV& c) {
    return thrownBy([&] {
        char* chunk;
        while (c.read(&chunk) > 0) {
        }
    });
}

// The next n bytes of the stream.
std::string nextBytes(FILE* in, size_t n) {
    std::string s(n, '\0');
    s.resize(fread(s.data(), 1, n, in));
    return s;
}

// Points the decoder paths at the installed programs, and back afterwards.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.setItemFromText("mpg123Path", "/usr/bin/mpg123");
        config.setItemFromText("ogg123Path", "/usr/bin/ogg123");
        config.setItemFromText("soxPath", "/usr/bin/sox");
    }
    void TearDown() override { SetUp(); }

    const AudioFiles& files = AudioFiles::get();
};

// Feeds `data` to the converter as the session does: pieces of `piece` bytes
// read from a stream, every chunk appended to the track, then the end of the
// track and the header.  Returns the track file's content.  The stream holds
// a trailer after the data, which must be what is left in it afterwards.
std::string convert(AudioToWAV& c, const std::string& data, size_t piece) {
    const std::string trailer = "NEXT LINE\n";
    std::string streamPath = AudioFiles::get().path("stream.bin");
    writeFile(streamPath, data + trailer);
    FilePtr in(fopen(streamPath.c_str(), "rb"));
    std::string trackPath = AudioFiles::get().path("track.wav");
    FilePtr track(fopen(trackPath.c_str(), "w+b"));

    char* chunk;
    int n;
    for (size_t done = 0; done < data.size() || done == 0; done += piece) {
        size_t len = std::min(piece, data.size() - done);
        c.setInput(in.get());
        c.addInput(static_cast<int>(len));
        while ((n = c.read(&chunk)) > 0) fwrite(chunk, 1, n, track.get());
        if (data.empty()) break;
    }
    c.endOfInput();
    while ((n = c.read(&chunk)) > 0) fwrite(chunk, 1, n, track.get());
    c.writeHeader(track.get());
    track.reset();

    char rest[64] = {0};
    size_t r = fread(rest, 1, sizeof rest - 1, in.get());
    EXPECT_EQ(std::string(rest, r), trailer) << "input stream out of step";
    return readFile(trackPath);
}

void expectCDHeader(const std::string& wav) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u);
    EXPECT_EQ(le16(wav, 22), 2u);
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 28), 176400u);
    EXPECT_EQ(le16(wav, 32), 4u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
}

// The decoder run by hand on the whole file.
std::string referenceDecode(const std::string& command, const std::string& input) {
    std::string out = AudioFiles::get().path("reference.raw");
    sh("(" + command + ") < " + input + " > " + out + " 2>/dev/null");
    return readFile(out);
}

}  // namespace

struct ConversionCase {
    const char* type;
    const char* file;
    const char* reference;  // decoder command line run by hand
    double seconds;         // expected playing time of the result
    size_t piece;           // upload piece size
    int tolerance;          // sox dithers at random: sample values may differ
};

class ConversionTest : public ConverterTest,
                       public ::testing::WithParamInterface<ConversionCase> {};

// The whole upload in one piece makes both pipes fill up; a naive
// write-everything-then-read loop would deadlock here.
TEST_P(ConversionTest, ProducesCDAudioIdenticalToTheDecoderRunByHand) {
    const ConversionCase& k = GetParam();
    std::unique_ptr<AudioToWAV> c(AudioToWAV::forType(k.type));
    ASSERT_NE(c, nullptr);
    std::string input = readFile(files.path(k.file));
    std::string wav = convert(*c, input, k.piece == 0 ? input.size() : k.piece);

    expectCDHeader(wav);
    std::string expected = referenceDecode(k.reference, files.path(k.file));
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(wav.size() - 44, expected.size());
    if (k.tolerance == 0) {
        EXPECT_TRUE(wav.compare(44, std::string::npos, expected) == 0) << "PCM differs";
    } else if (wav.size() - 44 == expected.size()) {
        for (size_t i = 0; i + 1 < expected.size(); i += 2) {
            int got = static_cast<int16_t>(le16(wav, 44 + i));
            int want = static_cast<int16_t>(le16(expected, i));
            ASSERT_LE(std::abs(got - want), k.tolerance) << "sample at byte " << i;
        }
    }
    EXPECT_EQ(c->getTotal(), static_cast<long long>(expected.size()));
    EXPECT_NEAR((wav.size() - 44) / 176400.0, k.seconds, 0.03);
    EXPECT_EQ(c->getState(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, ConversionTest,
    ::testing::Values(
        ConversionCase{"mp3", "tone.mp3", "mpg123 -q -r 44100 -s --stereo -", 3.2, 0, 0},
        ConversionCase{"MP3", "tagged.mp3", "mpg123 -q -r 44100 -s --stereo -", 3.2, 1000, 0},
        ConversionCase{"mp3", "mpeg2.mp3", "mpg123 -q -r 44100 -s --stereo -", 3.2, 7000, 0},
        ConversionCase{"ogg", "tone.ogg", "ogg123 -d raw -f - -q -", 3.2, 0, 0},
        ConversionCase{"ogg", "noise.ogg", "ogg123 -d raw -f - -q -", 4.7, 4096, 0},
        // ogg123 keeps the stream's format; sox makes CD audio of it.
        ConversionCase{"ogg", "mono22k.ogg",
                       "ogg123 -d raw -f - -q - | sox -t .raw -r 22050 -c 1 -b 16 -e "
                       "signed-integer - -t .raw -r 44100 -b 16 -e signed-integer -c 2 -",
                       1.3, 20, 8},
        ConversionCase{"wav", "tone48k.wav",
                       "sox -t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 -", 1.3, 0, 8},
        ConversionCase{"wav", "tone8bit.wav",
                       "sox -t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 -", 1.3,
                       5000, 8}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
        std::string name = std::string(info.param.type) + "_" + info.param.file;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ConverterTest, ForTypeKnowsOnlyTheAudioTypes) {
    EXPECT_EQ(AudioToWAV::forType("iso"), nullptr);
    EXPECT_EQ(AudioToWAV::forType("dir"), nullptr);
    EXPECT_EQ(AudioToWAV::forType(nullptr), nullptr);
    std::unique_ptr<AudioToWAV> c(new WAVToWAV());
    Process* p = c->getDecoder();
    ASSERT_NE(p, nullptr);
    // sox 14 rejects "-w"; the sample size is given as "-b 16".
    std::string args;
    for (int i = 1; i < p->getArgc(); ++i) args += std::string(p->getArg(i)) + " ";
    EXPECT_EQ(args, "-t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 - ");
    EXPECT_STREQ(p->getArg(0), "/usr/bin/sox");
}

TEST_F(ConverterTest, EmptyUploadGivesHeaderOnlyTrack) {
    MP3ToWAV c;
    std::string wav = convert(c, "", 1);
    ASSERT_EQ(wav.size(), 44u);
    expectCDHeader(wav);
    EXPECT_EQ(le32(wav, 40), 0u);
    EXPECT_EQ(le32(wav, 4), 36u);
}

// The converted 8-bit WAV must come out as signed samples: silence in an
// unsigned 8-bit file is 0x80, which sox would otherwise carry over as
// unsigned 16-bit samples around 0x8000, a full-scale offset.
TEST_F(ConverterTest, EightBitWAVBecomesSignedSamples) {
    std::string silence = files.path("silence8.wav");
    sh("sox -n -r 22050 -c 1 -b 8 " + silence + " trim 0 0.5");
    WAVToWAV c;
    std::string wav = convert(c, readFile(silence), 3000);
    ASSERT_GT(wav.size(), 44u + 1000);
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        int sample = static_cast<int16_t>(le16(wav, i));
        ASSERT_LT(std::abs(sample), 2000) << "at byte " << i;
    }
}

TEST_F(ConverterTest, HeaderFunctionMatchesTheCanonicalLayout) {
    unsigned char h[44];
    AudioToWAV::header(h, 1000);
    std::string s(reinterpret_cast<char*>(h), 44);
    EXPECT_EQ(le32(s, 4), 1036u);
    EXPECT_EQ(le32(s, 40), 1000u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    EXPECT_EQ(s.substr(36, 4), "data");
}

// A decoder that dies while the upload goes on: the rest of the piece is
// skipped, so the next protocol line is read correctly, the failure is
// reported once, and later pieces of the same track are skipped as well.
TEST_F(ConverterTest, DecoderThatDiesKeepsTheStreamInStep) {
    config.setItemFromText("mpg123Path",
                           script("dies.sh", "head -c 1000 >/dev/null\nexit 3").c_str());
    MP3ToWAV c;
    std::string data(1 << 20, 'x');  // far more than the pipes hold
    std::string streamPath = files.path("dies.bin");
    writeFile(streamPath, data + "NEXT" + data.substr(0, 5000) + "AFTER");
    FilePtr in(fopen(streamPath.c_str(), "rb"));

    char* chunk;
    c.setInput(in.get());
    c.addInput(static_cast<int>(data.size()));
    EXPECT_EQ(drainFailure(c), "unexpected end of converter");
    EXPECT_EQ(nextBytes(in.get(), 4), "NEXT");
    // Reported once: what is buffered (the reserved header space) still
    // comes out, then nothing.
    EXPECT_EQ(c.read(&chunk), 44);
    EXPECT_EQ(c.read(&chunk), 0);

    c.addInput(5000);  // "putTrack continue" after the failure
    EXPECT_EQ(thrownBy([&] { c.read(&chunk); }), "unexpected end of converter");
    EXPECT_EQ(nextBytes(in.get(), 5), "AFTER");
    c.endOfInput();
    EXPECT_EQ(c.read(&chunk), 0);
    EXPECT_EQ(c.getDecoder()->getResult(), 3);
}

// All input fits into the pipe before the decoder gives up, so the failure
// shows only in its exit status, at the end of the track.
TEST_F(ConverterTest, DecoderFailingAfterTakingAllInputIsReportedAtTheEnd) {
    config.setItemFromText("ogg123Path",
                           script("fails.sh", "cat >/dev/null\necho broken >&2\nexit 1").c_str());
    OggToWAV c;
    EXPECT_EQ(thrownBy([&] { convert(c, std::string(100, 'y'), 100); }),
              "unexpected end of converter");
    char* chunk;
    EXPECT_EQ(c.read(&chunk), 44);  // the reserved header space is still handed out
    EXPECT_EQ(c.read(&chunk), 0);
}

TEST_F(ConverterTest, MissingDecoderProgramFails) {
    config.setItemFromText("soxPath", files.path("no-such-sox").c_str());
    WAVToWAV c;
    std::string streamPath = files.path("small.bin");
    writeFile(streamPath, std::string(200, 'z') + "NEXT");
    FilePtr in(fopen(streamPath.c_str(), "rb"));
    c.setInput(in.get());
    c.addInput(200);
    EXPECT_EQ(thrownBy([&] {
                  char* chunk;
                  while (c.read(&chunk) > 0) {
                  }
                  c.endOfInput();
                  while (c.read(&chunk) > 0) {
                  }
              }),
              "unexpected end of converter");
    EXPECT_EQ(c.getDecoder()->getResult(), 128);
    EXPECT_EQ(nextBytes(in.get(), 4), "NEXT");
}

TEST_F(ConverterTest, InputEndingEarlyFails) {
    MP3ToWAV c;
    std::string streamPath = files.path("short.bin");
    writeFile(streamPath, std::string(100, 'z'));
    FilePtr in(fopen(streamPath.c_str(), "rb"));
    c.setInput(in.get());
    c.addInput(5000);
    EXPECT_EQ(drainFailure(c), "unexpected end of inStream");
    EXPECT_EQ(c.getRemaining(), 0);
}

// A decoder that neither reads nor writes is given up after the timeout
// instead of holding the connection for ever.
TEST_F(ConverterTest, StalledDecoderIsEnded) {
    config.setItemFromText("mpg123Path", script("stalls.sh", "exec sleep 600").c_str());
    int saved = AudioToWAV::timeoutSeconds;
    AudioToWAV::timeoutSeconds = 1;
    {
        MP3ToWAV c;
        std::string data(200000, 'x');
        std::string streamPath = files.path("stall.bin");
        writeFile(streamPath, data + "NEXT");
        FilePtr in(fopen(streamPath.c_str(), "rb"));
        c.setInput(in.get());
        c.addInput(static_cast<int>(data.size()));
        EXPECT_EQ(drainFailure(c), "unexpected end of converter");
        EXPECT_EQ(nextBytes(in.get(), 4), "NEXT");
        EXPECT_GE(c.getDecoder()->getResult(), 1000);  // killed
    }
    AudioToWAV::timeoutSeconds = saved;
}

// Each decoder must see the end of its own input even while another
// converter's decoder runs (no inherited pipe ends).
TEST_F(ConverterTest, TwoConvertersAtOnceBothFinish) {
    std::unique_ptr<AudioToWAV> first(AudioToWAV::forType("mp3"));
    std::unique_ptr<AudioToWAV> second(AudioToWAV::forType("wav"));
    std::string a = convert(*first, readFile(files.path("tone.mp3")), 5000);
    expectCDHeader(a);
    std::string b = convert(*second, readFile(files.path("tone48k.wav")), 5000);
    expectCDHeader(b);
    EXPECT_NEAR((a.size() - 44) / 176400.0, 3.2, 0.03);
    EXPECT_NEAR((b.size() - 44) / 176400.0, 1.3, 0.03);
}

// Destroying a converter in mid-track ends its decoder.
TEST_F(ConverterTest, DestructionEndsTheDecoder) {
    config.setItemFromText("mpg123Path", script("waits.sh", "exec sleep 600").c_str());
    int pid;
    {
        MP3ToWAV c;
        pid = c.getDecoder()->getPid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(kill(pid, 0), 0);  // reaped, so not even a zombie is left
}
