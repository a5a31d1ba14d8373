/*
 * Uploads or links audio files into a session and checks the WAV tracks that come out. The fixture
 * makes its input with command line tools, feeds it to the session in pieces and closes the track,
 * after which the file is complete enough to inspect. The expected samples come from running a
 * decoder separately on the same input. Header fields are checked against the real file size, so a
 * header left at a provisional length would show up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "audio/AudioInfo.h"
#include "spool/SpoolFixture.h"

namespace {

// Audio fixtures made at test time with sox, lame and oggenc, and the raw
// PCM the decoders give for them when run by hand.
class SessionAudioTest : public OpenSessionTest {
public:
    std::string make(const std::string& name, const std::string& command) {
        std::string path = root + "/" + name;
        std::string cmd = command + " >/dev/null 2>&1";
        // A failing tool is recorded and the path still returned, because ASSERT macros cannot be
        // used in a function that returns a value.
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return path;
    }
    std::string tone(int rate, const char* name) {
        return make(name, "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + root + "/" + name +
                              " synth 1.5 sine 440");
    }
    std::string pcmOf(const std::string& decoder) {
        // Each call overwrites the same file, so the samples are returned as a string.
        std::string out = root + "/pcm.raw";
        std::string cmd = decoder + " > " + out + " 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return readFile(out);
    }

    // Feeds the file as a track in pieces of `piece` bytes and closes it.
    void upload(const std::string& file, const char* type, size_t piece) {
        std::string data = readFile(file);
        session->newTrack(type, false);
        // The loop body runs at least once, so an empty file still makes one append of 0 bytes.
        size_t done = 0;
        do {
            size_t n = std::min(piece, data.size() - done);
            FILE* in = stream(data.substr(done, n));
            session->appendToTrack(in, static_cast<long long>(n));
            EXPECT_EQ(rest(in), "NEXT\n");
            fclose(in);
            done += n;
        } while (done < data.size());
        session->closeAudioTrack();
    }

    // The track is a WAV file whose header describes exactly the samples.
    // With exact = false only the length is compared (sox dithers).
    void expectWav(const std::string& path, const std::string& pcm, bool exact = true) {
        std::string wav = readFile(path);
        ASSERT_GE(wav.size(), 44u);
        WAVInfo info = inspectWAV(path.c_str());
        EXPECT_TRUE(info.isCDReady());
        EXPECT_EQ(info.dataSize, wav.size() - 44);
        // The RIFF size at offset 4 leaves out the first 8 bytes of the file, while the sample
        // data starts after the 44-byte header.
        uint32_t riff;
        memcpy(&riff, wav.data() + 4, 4);
        EXPECT_EQ(riff, wav.size() - 8);
        EXPECT_EQ(wav.size() - 44, pcm.size());
        if (exact) {
            EXPECT_TRUE(wav.substr(44) == pcm) << "samples differ from the decoder's";
        }
    }

};

}  // namespace

TEST_F(SessionAudioTest, Mp3UploadIsDecodedToTheDecodersOwnOutput) {
    std::string wav = tone(44100, "tone.wav");
    std::string mp3 = make("tone.mp3", "lame --quiet " + wav + " " + root + "/tone.mp3");
    std::string pcm = pcmOf("mpg123 -q -r 44100 -s --stereo - < " + mp3);
    // At 44100 Hz, 1.5 seconds of 16-bit stereo is 264600 bytes; the lower bound keeps an almost
    // empty decoder output from passing as a match.
    ASSERT_GT(pcm.size(), 200000u);
    // Pieces of 1000 bytes make the decoder carry its state from one append to the next.
    upload(mp3, "mp3", 1000);
    expectWav(dir + "/track001.wav", pcm);
    EXPECT_EQ(session->tracks(), 1);
}

TEST_F(SessionAudioTest, OggUploadIsDecoded) {
    std::string wav = tone(44100, "tone.wav");
    std::string ogg = make("tone.ogg", "oggenc -Q -o " + root + "/tone.ogg " + wav);
    std::string pcm = pcmOf("ogg123 -d raw -f - -q - < " + ogg);
    ASSERT_GT(pcm.size(), 200000u);
    upload(ogg, "ogg", 65536);
    expectWav(dir + "/track001.wav", pcm);
}

TEST_F(SessionAudioTest, EmptyMp3TrackIsAHeaderOnly) {
    session->newTrack("mp3", false);
    session->closeAudioTrack();
    std::string wav = readFile(dir + "/track001.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(inspectWAV((dir + "/track001.wav").c_str()).dataSize, 0u);
}

TEST_F(SessionAudioTest, CdReadyWavIsLinkedOtherWavIsConverted) {
    std::string ready = tone(44100, "ready.wav");
    std::string other = tone(22050, "other.wav");
    session->linkTrack(ready.c_str(), "wav");
    EXPECT_TRUE(File(dir + "/track001.wav").isLink());
    // This file has half the CD sampling rate, so it cannot be linked as it is. The converted
    // track is a regular file, inspected only after closeAudioTrack.
    session->linkTrack(other.c_str(), "wav");
    session->closeAudioTrack();
    EXPECT_FALSE(File(dir + "/track002.wav").isLink());
    std::string pcm = pcmOf("sox -t .wav - -t .raw -r 44100 -b 16 -c 2 - < " + other);
    expectWav(dir + "/track002.wav", pcm, false);
    EXPECT_EQ(failure([&] { session->linkTrack((root + "/none.mp3").c_str(), "mp3"); }),
              "Cannot open track " + root + "/none.mp3 on the server");
}

TEST_F(SessionAudioTest, GarbageTrackFailsAndKeepsTheStreamInStep) {
    std::string junk = randomBytes(200000);
    session->newTrack("mp3", false);
    FILE* in = stream(junk);
    // The decoder may or may not report an error on random bytes, so the text is kept but not
    // compared. What counts is that all 200000 bytes are taken from the stream and that the track
    // can still be closed.
    std::string err = failure([&] { session->appendToTrack(in, static_cast<long long>(junk.size())); });
    EXPECT_EQ(rest(in), "NEXT\n");
    fclose(in);
    session->closeAudioTrack();
    // Whatever the decoder made of it, the header matches the file.
    std::string wav = readFile(dir + "/track001.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(inspectWAV((dir + "/track001.wav").c_str()).dataSize, wav.size() - 44);
    (void)err;
}
