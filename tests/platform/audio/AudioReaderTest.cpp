/*
 * Checks that audio files of many formats are opened, counted, sought and read to the right frame,
 * and that damage, truncation, failed reads and cancellation are told apart. Most tests encode a
 * generated tone or click, alter the file's bytes, and compare what the reader yields with what
 * went in. Tones of different pitch show which part of the audio came through, and clicks show
 * where a frame landed. Ordinary reading may give less audio than the file once held, while
 * reading it whole must report such a loss, so several tests compare the two.
 */
#include "platform/audio/AudioReader.h"

#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace orvane::test {
namespace {

AudioReader openReader(const Path& path) {
    return AudioReader(FileDescriptor::open(path, O_RDONLY));
}

// read() gives the number of frames, not samples, and fewer than asked for at the end, so the
// buffer is cut to what was delivered.
Sound readSome(AudioReader& reader, std::int64_t frames) {
    Sound sound{reader.format(), std::vector<float>(frames * reader.format().channels)};
    sound.samples.resize(reader.read(sound.samples) * sound.format.channels);
    return sound;
}

// Reads on until a block comes back empty. 4099 is not a multiple of a power of two, so the blocks
// keep crossing packet borders at different places.
std::int64_t countToEnd(AudioReader& reader) {
    std::int64_t total = 0;
    while (const auto frames = readSome(reader, 4099).frames())
        total += frames;
    return total;
}

class EveryFormat : public testing::TestWithParam<std::size_t> {
protected:
    const SoundFileKind& kind = soundFileKinds()[GetParam()];
    const TemporaryFolder folder;
    const Path path = folder / kind.name;
};

TEST_P(EveryFormat, CountsWhatItYieldsAndSeeksToTheFrame) {
    constexpr std::int64_t length = 300'007;
    // The clicks are out of order on purpose: the seeks below go back from 250003 to 1500, on to
    // 299307 and back to 120001.
    const std::vector<std::int64_t> clickFrames{250'003, 1'500, length - 700, 120'001};
    auto reader = openReader(encodeSound(path, clicks(length, clickFrames, {48000, 2}), kind.options));
    EXPECT_EQ(reader.format(), (AudioFormat{48000, 2}));
    EXPECT_EQ(reader.container(), kind.container);

    // A stream without a length header cannot tell its encoder's delay from the audio.
    const auto delay = readSome(reader, 10'000).peakFrame() - 1'500;
    if (kind.keepsLength) {
        EXPECT_EQ(delay, 0);
        EXPECT_EQ(reader.frameCount(), length);
    }
    // Once the delay is taken off, the count may exceed the original length by some padding but
    // never fall short of it.
    EXPECT_THAT(reader.frameCount() - delay - length, testing::AllOf(testing::Ge(0), testing::Lt(2304)));
    // The count announced has to match the frames really delivered, the 10000 read above included.
    EXPECT_EQ(10'000 + countToEnd(reader), reader.frameCount());

    for (const auto frame : clickFrames) {
        // Starting 100 frames before a click must put its peak at index 100 exactly; a seek that
        // stopped at a packet border would miss that.
        reader.seek(frame + delay - 100);
        const auto around = readSome(reader, 600);
        EXPECT_EQ(around.peakFrame(), 100) << frame;
        EXPECT_GT(around.peak(), 0.4f) << frame;
    }
    // The position just past the last frame is a valid target that yields nothing.
    reader.seek(reader.frameCount());
    EXPECT_EQ(countToEnd(reader), 0);
}

TEST_P(EveryFormat, ATruncatedFileGivesItsReadableAudioOrAnError) {
    encodeSound(path, tone(440, 4), kind.options);
    const auto file = FileDescriptor::open(path, O_RDWR);
    // Three quarters of the 4 s are about 3 s. The bounds below are wide because bytes and time do
    // not run evenly in every format.
    file.truncate(file.size() * 3 / 4 + 1);
    if (kind.name == "alac.m4a") { // Its index was at the end.
        EXPECT_ERROR(AudioError::invalidAudio, AudioReader(file));
        return;
    }
    const auto sound = readSound(path);
    EXPECT_EQ(sound.frames(), AudioReader(file).frameCount());
    EXPECT_THAT(sound.seconds(), testing::AllOf(testing::Gt(1.5), testing::Lt(3.5)));
    // Nearly all that is read must still be the tone, so noise from a half packet at the cut would
    // show.
    EXPECT_NEAR(sound.secondsOf(440), sound.seconds(), 0.1);

    file.truncate(20);
    EXPECT_THROW(AudioReader{file}, Error<AudioError>);
}

INSTANTIATE_TEST_SUITE_P(AudioReader, EveryFormat, testing::Range<std::size_t>(0, soundFileKinds().size()),
                         [](const auto& entry) {
                             auto name = soundFileKinds()[entry.param].name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so alac.m4a becomes alac_m4a.
                             std::ranges::replace(name, '.', '_');
                             return name;
                         });

TEST(AudioReader, RefusesWhatIsNotAudioAndOpensNoOtherFile) {
    const TemporaryFolder folder;
    const auto neighbour = writeSound(folder / "secret.wav", tone(440, 1));
    const FileDescriptor watcher(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // The watch begins after the neighbour has been written, so any open that it reports comes
    // from the reader.
    ASSERT_GE(inotify_add_watch(watcher.get(), neighbour.c_str(), IN_OPEN), 0);
    const auto previous = std::filesystem::current_path();
    // The playlist below names its file without a folder. Only from inside this folder would the
    // name lead to the neighbour.
    std::filesystem::current_path(folder.path());

    for (const std::string& content : std::vector<std::string>{
             "", "Minutes of the meeting\n", "ffconcat version 1.0\nfile secret.wav\n",
             "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + neighbour.native() + "\n#EXT-X-ENDLIST\n"}) {
        replaceFile(folder / "x.mp3", content);
        EXPECT_THROW(openReader(folder / "x.mp3"), Error<AudioError>) << content;
    }
    std::filesystem::current_path(previous);
    std::array<char, 256> events;
    // The watcher does not block, so -1 means that no event is queued and the neighbour was never
    // opened.
    EXPECT_EQ(::read(watcher.get(), events.data(), events.size()), -1);
}

TEST(AudioReader, TellsAFailedReadAndCancellationFromBadAudio) {
    const TemporaryFolder folder;
    const auto path = encodeSound(folder / "a.mp3", tone(440, 1));
    // A descriptor open only for writing cannot be read. That is an error of the system and says
    // nothing about the audio.
    EXPECT_THROW(AudioReader(FileDescriptor::open(path, O_WRONLY)), std::system_error);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AudioReader(FileDescriptor::open(path, O_RDONLY), stop.get_token()), Cancelled);
}

TEST(AudioReader, IsCancelledInTheMiddleOfALongReadOfTheFile) {
    const TemporaryFolder folder;
    // 1 << 40 is handed over as the size, far more than opening could get through before the stop
    // is requested.
    const auto path = writeLongWindedWav(folder / "a.wav", std::int64_t{1} << 40);
    const FileDescriptor watcher(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(watcher.get(), path.c_str(), IN_ACCESS), 0);
    std::stop_source stop;
    // The flag and the stop source are declared before the thread, which joins when it is
    // destroyed, so both outlive its use of them.
    std::atomic<bool> ended = false;
    std::jthread opening([&] {
        EXPECT_THROW(AudioReader(FileDescriptor::open(path, O_RDONLY), stop.get_token()), Cancelled);
        ended = true;
    });
    std::array<char, 256> events;
    // The stop may come only after the first reported access to the file; before it, the test
    // would cancel a reader that had not begun to read.
    ASSERT_TRUE(waitUntil([&] { return ::read(watcher.get(), events.data(), events.size()) > 0; }));

    stop.request_stop();
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    std::filesystem::resize_file(path, 0); // Or a reader that ran on would keep the test for hours.
}

TEST(AudioReader, PassesOverATornMp3PacketButNotOverDamageInALosslessFile) {
    const TemporaryFolder folder;
    for (const auto* name : {"a.mp3", "a.flac"}) {
        const auto file = FileDescriptor::open(encodeSound(folder / name, tone(440, 3)), O_RDWR);
        // Overwrites 400 bytes in the middle and keeps the file's length.
        file.writeAt(std::string(400, 'x'), file.size() / 2);
    }
    EXPECT_NEAR(readSound(folder / "a.mp3").secondsOf(440), 2.8, 0.2);
    EXPECT_ERROR(AudioError::invalidAudio, readSound(folder / "a.flac"));
}

TEST(AudioReader, ReadingTheWholeFileRefusesAudioThatWouldNotComeOutWhole) {
    const TemporaryFolder folder;
    const auto sound = tone(440, 10);
    // With a movie timescale of 48000, durations in the edit list count in the same units as the
    // frames.
    const auto m4a = [&](const char* name) { return encodeSound(folder / name, sound, {"-movie_timescale", "48000"}); };
    // Each of them opens and reads as before, but shorter than the audio it holds.
    const std::pair<const char*, std::function<Path()>> cases[] = {
        {"damaged Ogg FLAC", [&] { return damageMiddle(encodeSound(folder / "flac.ogg", sound, {"-c:a", "flac"})); }},
        {"damaged Vorbis",
         [&] { return damageMiddle(encodeSound(folder / "vorbis.ogg", sound, {"-c:a", "libvorbis"})); }},
        {"damaged Opus", [&] { return damageMiddle(encodeSound(folder / "opus.ogg", sound, {"-c:a", "libopus"})); }},
        {"damaged MP3", [&] { return damageMiddle(encodeSound(folder / "a.mp3", sound)); }},
        {"media of one tick", [&] { return setMp4Field(m4a("mdhd.m4a"), "mdhd", 20, 1); }},
        {"timescale 0", [&] { return setMp4Field(m4a("zero.m4a"), "mdhd", 16, 0); }},
        {"timescale 1", [&] { return setMp4Field(m4a("one.m4a"), "mdhd", 16, 1); }},
        {"edit of one tick", [&] { return setMp4Field(m4a("elst.m4a"), "elst", 12, 1); }},
    };
    for (const auto& [name, make] : cases) {
        auto reader = openReader(make());
        // The file opens and reports a plausible but too short length, so a caller would not learn
        // of the loss from the count; only readWhole() refuses.
        EXPECT_LT(reader.frameCount(), sound.frames() - 4096) << name;
        EXPECT_ERROR(AudioError::invalidAudio, reader.readWhole()) << name;
    }

    // A file that was cut short is whole up to where it ends.
    for (const auto& kind : soundFileKinds()) {
        SCOPED_TRACE(kind.name);
        if (kind.name == "alac.m4a") // Its index was at the end.
            continue;
        const auto file = FileDescriptor::open(encodeSound(folder / kind.name, sound, kind.options), O_RDWR);
        file.truncate(file.size() * 3 / 4 + 1);
        auto reader = AudioReader(file);
        std::int64_t reached = 0;
        // The progress callback must end at the full count, so the last value it was given is
        // kept. Three quarters of 10 s are about 7.5 s.
        EXPECT_NO_THROW(reader.readWhole({}, [&](std::int64_t frames) { reached = frames; }));
        EXPECT_EQ(reached, reader.frameCount());
        EXPECT_NEAR(static_cast<double>(reached) / 48000, 7.5, 1);
    }

    // The timestamps of a chain's second stream begin again, which is no loss.
    const auto link = readFile(encodeSound(folder / "link.ogg", sound, {"-c:a", "libvorbis"}));
    // Two complete Ogg files end to end form a chain, which must give both parts, 20 s together.
    replaceFile(folder / "chain.ogg", link + link);
    auto chain = openReader(folder / "chain.ogg");
    EXPECT_NO_THROW(chain.readWhole());
    EXPECT_NEAR(static_cast<double>(chain.frameCount()) / 48000, 20, 0.1);
}

TEST(AudioReader, ReadsWhatTheEditListOfATrimmedM4aSelects) {
    const TemporaryFolder folder;
    // As editors write a file that they trim without encoding it again: every packet of 20 s stays, and the edit
    // list, the track and the movie say that 14 s are played from 3 s on.
    const auto path =
        encodeSound(folder / "trimmed.m4a", tone(440, 3) + tone(660, 14) + tone(880, 3), {"-movie_timescale", "48000"});
    constexpr std::uint32_t played = 14 * 48000;
    setMp4Field(path, "elst", 12, played);
    // The edit starts at frame 145024: 144000 for the 3 s that are left out, and 1024 that the
    // encoder puts before the audio.
    setMp4Field(path, "elst", 16, 1024 + 3 * 48000);
    setMp4Field(path, "tkhd", 24, played);
    setMp4Field(path, "mvhd", 20, played);

    auto reader = openReader(path);
    EXPECT_EQ(reader.frameCount(), played);
    EXPECT_NO_THROW(reader.readWhole());
    const auto sound = readSound(path);
    // All three tones are still in the file, so the right length is not enough: the 660 Hz tone
    // has to fill it, with next to nothing of its neighbours.
    EXPECT_EQ(sound.frames(), played);
    EXPECT_NEAR(sound.secondsOf(660), 14, 0.05);
    EXPECT_LT(sound.secondsOf(440) + sound.secondsOf(880), 0.05);
}

// Puts the lowest byte first: 2000, which is 0x7D0, becomes D0 07 00 00.
std::string littleEndian(std::uint32_t value) {
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// An APEv2 tag as mp3gain writes it, and as other taggers do without its header.
std::string apeTag(bool withHeader) {
    using namespace std::string_literals;
    // An item is the length of its value, here 7 for "-6.5 dB", its flags, the key with a closing
    // zero byte, and the value.
    const auto items = littleEndian(7) + littleEndian(0) + "REPLAYGAIN_TRACK_GAIN\0"s + "-6.5 dB";
    // The size counts the items and the 32-byte footer but not the header: 37 + 32 = 69.
    const auto size = static_cast<std::uint32_t>(items.size() + 32);
    // Header and footer share this layout of 32 bytes and differ only in their flags.
    const auto field = [&](std::uint32_t flags) {
        return "APETAGEX" + littleEndian(2000) + littleEndian(size) + littleEndian(1) + littleEndian(flags) +
               std::string(8, '\0');
    };
    constexpr std::uint32_t hasHeader = 1u << 31;
    constexpr std::uint32_t isHeader = 1u << 29;
    return withHeader ? field(hasHeader | isHeader) + items + field(hasHeader) : items + field(0);
}

std::string id3v2Tag(const std::string& frames) {
    // The length is stored with seven bits in each byte, so that no byte of it has its top bit
    // set: 300 becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300. The 10 bytes of the header are not
    // counted.
    const auto size = frames.size();
    return std::string("ID3\x03\0\0", 6) + char(size >> 21 & 0x7f) + char(size >> 14 & 0x7f) + char(size >> 7 & 0x7f) +
           char(size & 0x7f) + frames;
}

// The reverse of the above, with the header added: 0, 0, 2, 44 gives 310. The cast to an unsigned
// byte keeps a char of 0x80 or more from turning into a huge number.
std::size_t id3v2Length(const std::string& file) {
    const auto byte = [&](int index) { return std::size_t(std::uint8_t(file[index])); };
    return 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
}

TEST(AudioReader, ReadsJoinedMp3FilesWhole) {
    const TemporaryFolder folder;
    // Joiners put MP3 files end to end, so the tags at the end of one (APEv2 from mp3gain, ID3v1) and at the start of
    // the next (ID3v2), however small, come in the middle.
    const auto first = readFile(encodeSound(folder / "first.mp3", tone(440, 10)));
    const auto second = [&](const std::vector<std::string>& options = {}) {
        return readFile(encodeSound(folder / "second.mp3", tone(660, 10), options));
    };
    const auto tagged = second();
    ASSERT_EQ(tagged.substr(0, 3), "ID3");
    // The second part without its own ID3v2 tag, so that the cases can put another tag there or
    // none.
    const auto untagged = tagged.substr(id3v2Length(tagged));
    const auto id3v1 = "TAG" + std::string(125, ' ');
    // The parser cuts a cover where its bytes look like frames, here where they are.
    const auto frame = first.substr(first.size() - 3 * 384, 384);
    ASSERT_EQ(frame.substr(0, 2), "\xff\xfb");
    std::string picture = std::string("image/jpeg\0\x03\0\xff\xd8", 14) + std::string(100, 'j');
    for (int count = 0; count < 30; ++count)
        picture += frame;
    // The picture's length goes in as plain bytes, unlike the length of the tag around it: 14 +
    // 100 + 30 * 384 = 11634 is written as 0, 0, 45, 114.
    const auto cover = id3v2Tag("APIC" + std::string{0, 0} + char(picture.size() >> 8) + char(picture.size()) +
                                std::string(2, '\0') + picture);

    const std::pair<const char*, std::string> joins[] = {
        {"ID3v2", first + tagged},
        {"long ID3v2",
         first + second({"-metadata", "title=Kapitel 2", "-metadata", "comment=" + std::string(5000, 'y')})},
        {"APEv2", first + apeTag(true) + tagged},
        {"APEv2 and ID3v1", first + apeTag(true) + id3v1 + tagged},
        {"APEv2 without header and ID3v1", first + apeTag(false) + id3v1 + untagged},
        {"ID3v1", first + id3v1 + untagged},
        {"cover over many packets", first + apeTag(true) + cover + untagged},
    };
    for (const auto& [name, content] : joins) {
        SCOPED_TRACE(name);
        replaceFile(folder / "joined.mp3", content);
        auto joined = openReader(folder / "joined.mp3");
        EXPECT_NO_THROW(joined.readWhole());
        // The sum is a little over 20 s because the encoder's padding at the join is counted as
        // audio. The tones below show that neither part lost any.
        EXPECT_NEAR(static_cast<double>(joined.frameCount()) / 48000, 20.06, 0.03);
        const auto heard = readSound(folder / "joined.mp3");
        EXPECT_NEAR(heard.secondsOf(440), 10, 0.1);
        EXPECT_NEAR(heard.secondsOf(660), 10, 0.1);
    }

    // A tag whose length does not end where a frame begins, or ends past the file, is damage; so is a header alone
    // whose length would take the frames that follow it, which decode, with it.
    auto longer = apeTag(true);
    // Byte 12 is the lowest of the size in the header. It goes from 69 to 169, so the tag seems to
    // end 100 bytes inside the audio behind it.
    longer[12] = char(longer[12] + 100);
    auto past = cover;
    // The highest byte of the length now claims more than 266 million bytes, far past the end of
    // the file.
    past[6] = 0x7f;
    // 100 frames, 38400 bytes, that a tag header put before them claims as its own content.
    const auto covered = untagged.substr(0, 100 * 384);
    const auto bareApe = apeTag(true).substr(0, 8) + littleEndian(2000) +
                         littleEndian(static_cast<std::uint32_t>(covered.size())) + littleEndian(0) +
                         littleEndian((1u << 31) | (1u << 29)) + std::string(8, '\0');
    for (const auto& content :
         {first + longer + untagged, first + past + untagged,
          first + id3v2Tag(covered) + untagged.substr(covered.size()), first + bareApe + untagged}) {
        replaceFile(folder / "joined.mp3", content);
        EXPECT_ERROR(AudioError::invalidAudio, openReader(folder / "joined.mp3").readWhole());
    }

    // A frame whose bytes hold what looks like the footer of a tag that began with it is a frame: here the second
    // part's first frame, which holds no audio but the encoder's figures, where the footer goes.
    auto footed = untagged;
    const auto figures = footed.find("Info");
    ASSERT_LT(figures, 64u);
    auto footer = apeTag(false);
    footer = footer.substr(footer.size() - 32);
    // The footer goes inside the first frame, 40 bytes after the mark, where it overwrites figures
    // and no audio.
    const auto footerAt = figures + 40;
    // The size reaches from the start of the frame to the end of the footer, so that a tag would
    // seem to begin exactly where the frame does.
    footer.replace(12, 4, littleEndian(static_cast<std::uint32_t>(footerAt + 32)));
    footed.replace(footerAt, 32, footer);
    replaceFile(folder / "joined.mp3", first + footed);
    auto joined = openReader(folder / "joined.mp3");
    EXPECT_NO_THROW(joined.readWhole());
    EXPECT_NEAR(static_cast<double>(joined.frameCount()) / 48000, 20.06, 0.03);
}

} // namespace
} // namespace orvane::test
