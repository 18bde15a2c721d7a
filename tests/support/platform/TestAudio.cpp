/*
 * Makes test sounds, measures them, and turns them into files that are well formed, unfinished or
 * damaged. Sounds are built in memory by silence(), tone() and clicks(), and go to disk through
 * writeSound(), which encodeSound() also uses for ffmpeg's input. The file changers then overwrite
 * bytes in place, and readSound() brings a file back for measuring. Pitch, trimming and the tone
 * searches share one threshold for what counts as heard.
 */
#include "support/platform/TestAudio.h"

#include "platform/audio/AudioReader.h"
#include "platform/audio/AudioWriter.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

namespace orvane::test {

namespace {

constexpr float audibleLevel = 0.02f;
constexpr double fullTurn = 2 * std::numbers::pi;

// Clamps `from` first and `to` against it, so a reversed or outlying range gives an empty sound
// instead of bad iterators. With 100 frames, 90 to 120 becomes 90 to 100, and 120 to 50 becomes
// 100 to 100.
Sound framesOf(const Sound& sound, std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, sound.frames());
    to = std::clamp(to, from, sound.frames());
    const auto first = sound.samples.begin();
    return {sound.format, {first + from * sound.format.channels, first + to * sound.format.channels}};
}

// Frames outside the sound are skipped, which lets a click at either edge be cut off.
void setFrame(Sound& sound, std::int64_t frame, double value) {
    if (frame >= 0 && frame < sound.frames())
        std::fill_n(&sound.samples[frame * sound.format.channels], sound.format.channels, static_cast<float>(value));
}

} // namespace

Sound Sound::channel(int index) const {
    Sound mono{{format.sampleRate, 1}, std::vector<float>(frames())};
    for (std::size_t frame = 0; frame < mono.samples.size(); ++frame)
        mono.samples[frame] = samples[frame * format.channels + index];
    return mono;
}

Sound Sound::slice(double fromSeconds, double toSeconds) const {
    return framesOf(*this, std::llround(fromSeconds * format.sampleRate), std::llround(toSeconds * format.sampleRate));
}

Sound Sound::trimmed() const {
    const auto mono = channel(0).samples;
    const auto audible = [](float sample) { return std::abs(sample) > audibleLevel; };
    // The reverse search gives the end just past the last audible frame: with frames 3 to 6 of 10
    // audible it is 10 - 3 = 7. In a silent sound the start is the frame count and the end is 0,
    // which framesOf() makes empty.
    return framesOf(*this, std::ranges::find_if(mono, audible) - mono.begin(),
                    mono.rend() - std::find_if(mono.rbegin(), mono.rend(), audible));
}

// Samples are appended unconverted under this sound's format, so both sounds must have the same
// one.
Sound Sound::operator+(const Sound& next) const {
    auto joined = *this;
    joined.samples.insert(joined.samples.end(), next.samples.begin(), next.samples.end());
    return joined;
}

float Sound::peak() const {
    return samples.empty() ? 0 : std::abs(samples[peakFrame() * format.channels]);
}

// The first of equally loud frames wins, and an empty sound gives 0.
std::int64_t Sound::peakFrame() const {
    const auto mono = channel(0).samples;
    return std::ranges::max_element(mono, {}, [](float sample) { return std::abs(sample); }) - mono.begin();
}

// Correlates the first channel with a rotating unit vector, so the tone's phase does not matter.
// Over whole periods a tone sums to amplitude * count / 2: 480 frames at amplitude 0.5 sum to 120,
// and 2 * 120 / 480 gives 0.5 back.
double Sound::amplitudeAt(double frequency) const {
    std::complex<double> sum;
    const auto count = frames();
    for (std::int64_t frame = 0; frame < count; ++frame)
        sum += std::polar(1.0, fullTurn * frequency * static_cast<double>(frame) / format.sampleRate) *
               static_cast<double>(samples[frame * format.channels]);
    return count > 0 ? 2 * std::abs(sum) / static_cast<double>(count) : 0;
}

double Sound::pitch() const {
    const auto mono = channel(0).samples;
    std::vector<double> periods;
    std::optional<double> lastRise;
    bool wasLow = false;
    for (std::size_t frame = 1; frame < mono.size(); ++frame) {
        // A rise counts only after the signal has been clearly below zero, so faint noise around
        // zero adds no periods.
        wasLow = wasLow || mono[frame - 1] < -audibleLevel;
        if (!wasLow || mono[frame] < 0)
            continue;
        // Places the crossing between two frames by a straight line: -0.1 at frame 9 and 0.3 at
        // frame 10 give 10 - 0.3 / 0.4 = 9.25. The earlier sample is below zero here, so the
        // divisor is positive.
        const double rise = static_cast<double>(frame) - mono[frame] / (mono[frame] - mono[frame - 1]);
        if (lastRise)
            periods.push_back(rise - *lastRise);
        lastRise = rise;
        wasLow = false;
    }
    std::ranges::sort(periods);
    // The median passes over the few long periods that span pauses. Fewer than two rises leave no
    // period, and the result is 0.
    return periods.empty() ? 0 : format.sampleRate / periods[periods.size() / 2];
}

namespace {

constexpr double step = 0.01;

// The starts of the whole steps in which a tone of `frequency` is heard, in seconds. A piece of a few frames has every
// frequency, so a sound is judged in whole steps and a shorter end is left out.
std::vector<double> stepsOf(const Sound& sound, double frequency) {
    // 480 frames at 48000 Hz.
    const auto stepFrames = std::llround(step * sound.format.sampleRate);
    std::vector<double> steps;
    for (std::int64_t frame = 0; frame + stepFrames <= sound.frames(); frame += stepFrames) {
        const auto piece = framesOf(sound, frame, frame + stepFrames);
        // The tone must make up more than half of the step's peak: at a peak of 0.5, over 0.25.
        // The level test comes first and rules out near silence.
        if (const float level = piece.peak(); level > audibleLevel && piece.amplitudeAt(frequency) > level / 2)
            steps.push_back(static_cast<double>(frame) / sound.format.sampleRate);
    }
    return steps;
}

} // namespace

double Sound::secondsOf(double frequency) const {
    return static_cast<double>(stepsOf(*this, frequency).size()) * step;
}

std::optional<std::pair<double, double>> Sound::spanOf(double frequency) const {
    const auto steps = stepsOf(*this, frequency);
    if (steps.empty())
        return std::nullopt;
    // The steps are starts, so the end lies one step after the last.
    return std::pair(steps.front(), steps.back() + step);
}

std::vector<std::pair<double, double>> Sound::spansOf(double frequency, double pause) const {
    std::vector<std::pair<double, double>> spans;
    for (const double start : stepsOf(*this, frequency)) {
        // The gap runs from the end of the last heard step: with steps at 0, 0.01 and 0.1 and a
        // pause of 0.05, the gap is 0.08 and a second stretch begins.
        if (spans.empty() || start - spans.back().second > pause)
            spans.emplace_back(start, start);
        spans.back().second = start + step;
    }
    return spans;
}

Sound silence(double seconds, AudioFormat format) {
    return {format, std::vector<float>(std::llround(seconds * format.sampleRate) * format.channels)};
}

Sound tone(double frequency, double seconds, AudioFormat format, float amplitude) {
    auto sound = silence(seconds, format);
    for (std::int64_t frame = 0, count = sound.frames(); frame < count; ++frame)
        setFrame(sound, frame,
                 amplitude * std::sin(fullTurn * frequency * static_cast<double>(frame) / format.sampleRate));
    return sound;
}

Sound clicks(std::int64_t frames, const std::vector<std::int64_t>& clickFrames, AudioFormat format) {
    Sound sound{format, std::vector<float>(frames * format.channels)};
    // Each click is a five-frame peak of 0.2, 0.55, 0.9, 0.55, 0.2. Where clicks overlap, the
    // later one in the list overwrites the earlier.
    for (const auto frame : clickFrames)
        for (int offset = -2; offset <= 2; ++offset)
            setFrame(sound, frame + offset, 0.9 - 0.35 * std::abs(offset));
    return sound;
}

Path writeSound(const Path& path, const Sound& sound, AudioEncoding encoding) {
    const auto writer =
        AudioWriter::create(FileDescriptor::open(path, O_RDWR | O_CREAT | O_TRUNC), encoding, sound.format);
    writer->write(sound.samples);
    writer->finish();
    return path;
}

Path encodeSound(const Path& path, const Sound& sound, const std::vector<std::string>& options) {
    const TemporaryFolder folder;
    // The options follow the input, so ffmpeg applies them to the output file.
    std::vector<std::string> command{"ffmpeg", "-v", "error", "-y", "-i", writeSound(folder / "source.wav", sound)};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(path);
    if (ChildProcess(command).wait() != 0)
        throw std::runtime_error("ffmpeg could not write " + path.native());
    return path;
}

Path writeLongWindedWav(const Path& path, std::int64_t zeros) {
    writeSound(path, silence(0.1));
    const auto file = FileDescriptor::open(path, O_RDWR);
    // Growing the file by truncate() leaves the WAV header as it was, so the zeros lie beyond the
    // sizes it gives.
    file.truncate(file.size() + zeros);
    return path;
}

namespace {

void setField(const Path& file, std::size_t offset, std::uint32_t value, std::endian order) {
    if (order != std::endian::native)
        value = std::byteswap(value);
    const auto bytes = std::bit_cast<std::array<char, 4>>(value);
    FileDescriptor::open(file, O_RDWR).writeAt({bytes.data(), bytes.size()}, static_cast<std::int64_t>(offset));
}

} // namespace

std::vector<Path> writePiped(const Path& folder, const Sound& sound) {
    const auto source = writeSound(folder / "source.wav", sound);
    ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-i", source, "-f", "wav", "-"}, {.pipeOutput = true});
    const auto fromFFmpeg = folder / "ffmpeg.wav";
    // The output is read to its end before wait(), since ffmpeg would block on a full pipe that
    // nobody empties.
    replaceFile(fromFFmpeg, ffmpeg.readOutput());
    if (ffmpeg.wait() != 0)
        throw std::runtime_error("ffmpeg could not write to a pipe");
    // 0x7ffff000 bytes of audio in the WAV.
    const auto soxWav = writeSound(folder / "sox.wav", sound);
    // The RIFF size at byte 4 counts the audio and the 36 header bytes after it, hence 0x24 more
    // than the data size at byte 40. Both offsets rely on a 44-byte header.
    setField(soxWav, 4, 0x7ffff024, std::endian::little);
    setField(soxWav, 40, 0x7ffff000, std::endian::little);
    // As many frames as 0x7f000000 bytes hold in the AIFF, whose sound chunk counts 8 bytes of its own.
    const auto soxAiff = encodeSound(folder / "sox.aiff", sound, {"-c:a", "pcm_s16be"});
    const auto content = readFile(soxAiff);
    const auto common = content.find("COMM"), audio = content.find("SSND");
    const auto frameBytes = static_cast<std::uint32_t>(2 * sound.format.channels);
    // Whole frames only: 16-bit stereo takes 4 bytes a frame, which gives 0x1fc00000 frames.
    const std::uint32_t frames = 0x7f000000 / frameBytes;
    // The FORM size leaves out its own first 8 bytes, while the sound chunk has 16 bytes before
    // its audio: `audio` + 16 - 8 is the 8 added here.
    setField(soxAiff, 4, frames * frameBytes + static_cast<std::uint32_t>(audio + 8), std::endian::big);
    // Past the chunk's name, its size and the 2-byte channel count.
    setField(soxAiff, common + 10, frames, std::endian::big);
    setField(soxAiff, audio + 4, frames * frameBytes + 8, std::endian::big);
    std::filesystem::remove(source);
    return {fromFFmpeg, soxWav, soxAiff};
}

const Path& finishedLongAgo(const Path& file) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    return file;
}

Path damageMiddle(const Path& path) {
    const auto file = FileDescriptor::open(path, O_RDWR);
    // A file of 30000 bytes is overwritten from 10000 to 14096; one under 6144 bytes grows.
    file.writeAt(std::string(4096, 'x'), file.size() / 3);
    return path;
}

Path setMp4Field(const Path& path, std::string_view box, std::size_t offset, std::uint32_t value) {
    // Finds the first place where the name's bytes occur, without walking the boxes. `offset`
    // counts from the start of the name, so 4 is the first byte after a four-letter type.
    const auto at = readFile(path).find(box);
    if (at == std::string::npos)
        throw std::runtime_error(fmt::format("{} has no {} box", path.native(), box));
    // MP4 fields are big-endian, so the highest byte goes first on any machine.
    const std::array bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    FileDescriptor::open(path, O_RDWR).writeAt({bytes.data(), bytes.size()}, static_cast<std::int64_t>(at + offset));
    return path;
}

Sound readSound(const Path& path) {
    AudioReader reader(FileDescriptor::open(path, O_RDONLY));
    Sound sound{reader.format(), std::vector<float>(reader.frameCount() * reader.format().channels)};
    // Cuts the buffer, sized by the announced frame count, to the frames really read.
    sound.samples.resize(reader.read(sound.samples) * sound.format.channels);
    return sound;
}

const std::vector<SoundFileKind>& soundFileKinds() {
    using enum AudioContainer;
    // The extension in each name picks ffmpeg's container. The movie timescale of 48000 lets MP4
    // durations be told to the frame at 48 kHz, and `-write_xing 0` drops the MP3 header that
    // would carry the encoder's padding.
    static const std::vector<SoundFileKind> kinds = {
        {"pcm16.wav", wav},
        {"pcm24.wav", wav, {"-c:a", "pcm_s24le"}},
        {"pcm16.aiff", aiff},
        {"pcm16.caf", caf},
        {"lossless.flac", flac},
        {"aac.m4a", mp4, {"-movie_timescale", "48000", "-movflags", "faststart"}},
        {"alac.m4a", mp4, {"-c:a", "alac", "-movie_timescale", "48000"}},
        {"headed.mp3", mp3, {"-q:a", "2"}},
        {"bare.mp3", mp3, {"-q:a", "2", "-write_xing", "0"}, false},
        {"adts.aac", adts, {}, false},
        {"vorbis.ogg", ogg, {"-c:a", "libvorbis"}},
        {"opus.ogg", ogg, {"-c:a", "libopus"}},
    };
    return kinds;
}

} // namespace orvane::test
