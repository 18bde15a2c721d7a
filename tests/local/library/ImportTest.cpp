/*
 * Runs imports against a throwaway library and checks what they leave on disk and in the database.
 * Sources are written outside the library and go in through importAudio or runImport. Code armed
 * at an ImportFault point runs in the middle of an import to damage, cancel or break it off.
 * Reopening the library then runs the recovery, whose RecoveryReport counts what was recovered,
 * abandoned or left unresolved. The closing check in many tests is expectSettled, which demands
 * that no staged file, lock or journal row outlives an import.
 */
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/live/RealtimeSourceBinding.h"
#include "local/library/AudioImport.h"
#include "local/library/ImportRecovery.h"
#include "local/library/MemoStaging.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace orvane::test {

namespace {

namespace fs = std::filesystem;
using enum LocalLibraryError;
using testing::IsEmpty;
using testing::SizeIs;

class Import : public testing::Test {
protected:
    // Longer than one piece of the copy.
    Path longSource() const { return writeSound(library.outside("long.wav"), silence(3, {48000, 4})); }

    // Leaves an import as a killed process would: it throws at the point, and what it has staged
    // and journalled by then stays for the next recovery. The point is disarmed again so that a
    // later import can pass it. A caller that keeps the request can find the recording by its id
    // afterwards.
    void crashAt(ImportFault point, const ImportRequest& request) {
        library->faults().stopAt(point);
        EXPECT_THROW(runImport(library->database(), library->paths(), request), SimulatedFault);
        library->faults().disarm(point);
    }

    // The argument counts the recordings that are listed, not those in the trash.
    void expectSettled(std::size_t recordings) const {
        EXPECT_THAT(library->items(), SizeIs(recordings));
        // A recording in the trash keeps its audio file. With one trashed and none listed,
        // recordings is 0 and the folder must hold 0 + 1 files.
        EXPECT_THAT(library.files(LibraryFolder::Audio),
                    SizeIs(recordings + static_cast<std::size_t>(library->deletedCount())));
        EXPECT_THAT(library.files(LibraryFolder::Staging), IsEmpty());
        EXPECT_THAT(library.files(LibraryFolder::ImportLocks), IsEmpty());
        EXPECT_EQ(library.count("imports"), 0);
    }

    // Works only while something is staged: with an empty folder at(0) throws. It takes the first
    // name, so no second import should be staged at the time.
    Path stagedFile() const { return library.root() / "Staging" / library.files(LibraryFolder::Staging).at(0); }

    // How many descriptors of this process refer to the staged copy.
    int openCopies() const {
        // Before the copy exists the list is empty, and the test below keeps staged[0] from being
        // read, so the count is 0.
        const auto staged = library.files(LibraryFolder::Staging);
        int count = 0;
        // Some descriptors lead to no file that can be compared, or are closed while the folder is
        // listed. With an error code, equivalent answers false for them instead of throwing.
        std::error_code gone;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            count += !staged.empty() && fs::equivalent(entry, library.root() / "Staging" / staged[0], gone);
        return count;
    }

    // Must stay above source, whose initializer asks the library for a path: members are
    // initialized in the order they are declared.
    TestLibrary library;
    // The capitals in the extension are deliberate: it has to come out as "wav", and the title as
    // "Meeting".
    const Path source = writeSound(library.outside("Meeting.WAV"), tone(440, 0.25));
};

TEST_F(Import, EveryFormatIsStoredUnderItsIdAndGetsAWaveformOfItsSignal) {
    // Silence, tone and silence of half a second each make 1.5 s, so the waveform has a quiet, a
    // loud and a quiet third to tell apart.
    const auto sound = silence(0.5) + tone(440, 0.5) + silence(0.5);
    for (const std::string extension : {"wav", "aiff", "aif", "caf", "m4a", "mp3", "aac", "flac", "ogg"}) {
        SCOPED_TRACE(extension);
        const auto file = encodeSound(library.outside("周会." + extension), sound);
        const auto recording = library->importAudio(file);
        EXPECT_EQ(recording.title, "周会");
        EXPECT_NEAR(recording.metadata->duration(), 1.5, 0.06);
        const auto asset = library->asset(recording.id);
        // The ogg extension is not carried over; such a file is stored as "audio", as is one whose
        // name has no extension.
        EXPECT_EQ(asset.path.value(),
                  fmt::format("Audio/{}.{}", recording.id, extension == "ogg" ? "audio" : extension));
        EXPECT_EQ(asset.fingerprint, sha256Hex(readFile(file)));
        EXPECT_EQ(readFile(library.audioFile(recording)), readFile(file));
        // Each round compares the first item with the recording just made, so the newest has to be
        // listed first.
        EXPECT_EQ(library.checkedItems().at(0), recording);

        const auto bins = library->waveform(recording.id).bins;
        ASSERT_EQ(bins.size(), 2048u);
        // Takes the loudest of 100 bins. With 2048 bins over 1.5 s, bin 300 lies at about 0.22 s
        // in the first silence, bin 1000 at 0.73 s in the tone and bin 1700 at 1.25 s in the last
        // silence.
        const auto peakNear = [&](std::size_t bin) { return std::ranges::max(std::span(bins).subspan(bin, 100)); };
        EXPECT_LT(peakNear(300), 0.02);
        EXPECT_NEAR(peakNear(1000), 0.5, 0.1);
        EXPECT_LT(peakNear(1700), 0.02);
    }
    expectSettled(9);
}

// As joiners and editors that cut without encoding again make them: each imports with the length that players play.
TEST_F(Import, JoinedAndTrimmedFilesImportWithTheLengthThatIsPlayed) {
    const auto half = [&](const char* name, double frequency) {
        return readFile(encodeSound(library.outside(name), tone(frequency, 10)));
    };
    // The bytes are simply put one after the other, so whatever the first file says of its length
    // covers only half of what plays.
    replaceFile(library.outside("joined.mp3"), half("a.mp3", 440) + half("b.mp3", 660));
    // With 48000 movie ticks a second, one tick is one sample at 48 kHz, and the same number can
    // be written into each of the boxes below.
    const auto trimmed = encodeSound(library.outside("trimmed.m4a"), tone(440, 20), {"-movie_timescale", "48000"});
    constexpr std::uint32_t played = 14 * 48000;
    // 14 * 48000 is 672000 ticks. Edit list, track header and movie header have to agree on it, or
    // the file would contradict itself.
    setMp4Field(trimmed, "elst", 12, played);
    // Playing starts at sample 145024, which is 3 s after the first 1024 samples. As 3 s and the
    // 14 s played make 17 of the 20 s encoded, both ends are trimmed.
    setMp4Field(trimmed, "elst", 16, 1024 + 3 * 48000);
    setMp4Field(trimmed, "tkhd", 24, played);
    setMp4Field(trimmed, "mvhd", 20, played);

    const auto joined = library->importAudio(library.outside("joined.mp3"));
    EXPECT_NEAR(joined.metadata->duration(), 20.06, 0.03);
    // Exact to the sample, unlike the joined MP3, as the edit list gives the length in samples.
    EXPECT_EQ(library->importAudio(trimmed).metadata->frameCount(), played);
    // Both lengths must also hold when the library is opened anew and checks the stored files.
    library.reopen();
    const auto items = library.checkedItems();
    ASSERT_THAT(items, SizeIs(2));
    for (const auto& item : items)
        EXPECT_EQ(item.availability, AudioAvailability::available) << item.title;
    // Bin 2000 of 2048 lies at about 19.6 s, well inside the second tone: it is silent if decoding
    // ends with the first file.
    EXPECT_NEAR(library->waveform(joined.id).bins.at(2000), 0.5, 0.1);
    expectSettled(2);
}

TEST_F(Import, TakesTitleAndExtensionFromAnyName) {
    EXPECT_EQ(library->importAudio(source).fileExtension, "wav");
    // The byte E9 alone is not valid UTF-8. The title gets U+FFFD in its place, while the file is
    // still found under its raw name.
    fs::copy_file(source, library.outside("caf\xE9"));
    const auto recording = library->importAudio(library.outside("caf\xE9"));
    EXPECT_EQ(recording.title, "caf\uFFFD");
    EXPECT_EQ(recording.fileExtension, "audio");
    // A title that the caller passes is not mended or replaced by the file's name; a blank one is
    // an error and adds no recording.
    EXPECT_ERROR(AudioDomainError::invalidTitle, library->importAudio(source, " "));
    expectSettled(2);
}

TEST_F(Import, AFileIsTitledWithWhatItsNameHoldsThatATitleMay) {
    const auto mp3 = encodeSound(library.outside("source.mp3"), tone(440, 0.25));
    // Built from the recording's own creation time, not from the clock, so a minute that ends
    // during the test does no harm.
    const auto untitled = [](const LocalRecording& recording) {
        return "录音 " + formatDate(recording.createdAt, "M月d日 HH:mm");
    };
    // File name on the left, expected title on the right. Outer spaces go, and a run of tabs or
    // line breaks within becomes one space, so CR LF leaves one. Joiners stay between characters
    // but go at either end. Direction marks, soft hyphens and other invisible characters are
    // dropped. Flag tags stay only when the closing U+E007F is there. An empty title on the right
    // stands for the one made from the date.
    const std::pair<std::string, std::string> names[] = {
        {"Meeting 2024", "Meeting 2024"},
        {"\u00A0周会\u3000", "周会"},
        {"می\u200Cخواهم", "می\u200Cخواهم"},
        {"👩\u200D💻 周会", "👩\u200D💻 周会"},
        {"co\u00ADoperate", "cooperate"},
        {"\uFEFF周会", "周会"},
        {"周会\u200F记录", "周会记录"},
        {"\u202E周会", "周会"},
        {"周\x7F会", "周会"},
        {"周会\t记录", "周会 记录"},
        {"周会\r\n记录", "周会 记录"},
        {"周会\n", "周会"},
        {"周会\u2028记录\u2029", "周会 记录"},
        {"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F 周会",
         "🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F 周会"},
        {"🏴\U000E0067\U000E0062 周会", "🏴 周会"},
        {"a\u200D", "a"},
        {"\u200C\u200Cx", "x"},
        {"\u200B", ""},
        {"\t\u202E\u200D", ""},
    };
    // Several names lead to the same title, and those made from the date may coincide as well. A
    // multiset keeps the duplicates and makes the order of the items irrelevant.
    std::multiset<std::string> titles;
    for (const auto& [name, title] : names) {
        SCOPED_TRACE(name);
        fs::copy_file(mp3, library.outside(name + ".mp3"));
        const auto recording = library->importAudio(library.outside(name + ".mp3"));
        EXPECT_EQ(recording.title, title.empty() ? untitled(recording) : title);
        titles.insert(recording.title);
    }
    library.reopen();
    std::multiset<std::string> reopened;
    for (const auto& item : library->items())
        reopened.insert(item.title);
    EXPECT_EQ(reopened, titles);
    expectSettled(std::size(names));
}

TEST_F(Import, RefusesWhatIsNoAudioFileAndLeavesNothing) {
    replaceFile(library.outside("corrupt.mp3"), "this is not audio");
    replaceFile(library.outside("empty.wav"), "");
    makeFolders(library.outside("folder.wav"));
    // Opening a FIFO for reading blocks until somebody writes to it. As nobody does, an import
    // that just opened it would hang here instead of failing.
    ASSERT_EQ(mkfifo(library.outside("fifo.wav").c_str(), 0600), 0);
    // Opening it does not come near the damage, which only decoding meets.
    const auto damaged = FileDescriptor::open(encodeSound(library.outside("damaged.flac"), tone(440, 3)), O_RDWR);
    // Only 400 bytes in the middle change, so the header and both ends still look like a good
    // file.
    damaged.writeAt(std::string(400, 'x'), damaged.size() / 2);
    // Read leniently, as if it had been kept, these would lose a part that decodes.
    damageMiddle(encodeSound(library.outside("damaged.ogg"), tone(440, 10), {"-c:a", "libvorbis"}));
    // The media header now claims a length of one tick for a track that holds 3 s.
    setMp4Field(encodeSound(library.outside("oneTick.m4a"), tone(440, 3), {"-movie_timescale", "48000"}), "mdhd", 20,
                1);
    // Any sum or conversion that meets such a sample fails later, when the recording is shown, played or transcribed.
    for (const auto [name, sample] : {std::pair{"nan.wav", NAN}, {"infinite.wav", -INFINITY}}) {
        auto sound = tone(440, 1);
        sound.samples[30'000] = sample;
        // Only a float encoding can carry these values; stored as integers the sample would turn
        // into an ordinary one and the file would import.
        writeSound(library.outside(name), sound, AudioEncoding::wavFloat);
    }
    for (const auto* name : {"corrupt.mp3", "empty.wav", "folder.wav", "fifo.wav", "damaged.flac", "damaged.ogg",
                             "oneTick.m4a", "nan.wav", "infinite.wav"})
        EXPECT_ERROR(invalidAudio, library->importAudio(library.outside(name))) << name;
    // A file that is not there is reported as the system's error, not as bad audio.
    EXPECT_THROW(library->importAudio(library.outside("absent.wav")), std::system_error);
    EXPECT_EQ(readFile(library.outside("corrupt.mp3")), "this is not audio");
    expectSettled(0);
}

// The file dialog and a drop take what the import does.
TEST_F(Import, EveryFormThatImportsIsOfferedByName) {
    // Forms that import besides those in soundFileKinds. An empty list leaves the choice of codec
    // to the encoder; only the 3gp file names one.
    std::vector<std::pair<std::string, std::vector<std::string>>> names = {
        {"aac.mp4", {}}, {"aac.m4b", {}},  {"aac.3gp", {"-c:a", "aac"}},
        {"aac.mov", {}}, {"mpeg.mp2", {}}, {"speex.spx", {}}};
    for (const auto& kind : soundFileKinds())
        names.push_back({kind.name, {}});
    // Import and offer are asked about the same file, so a form that one of them takes and the
    // other does not fails here under its name.
    for (const auto& [name, arguments] : names) {
        const auto file = encodeSound(library.outside(name), tone(440, 0.5), arguments);
        EXPECT_NO_THROW(library->importAudio(file)) << name;
        EXPECT_TRUE(MemoStaging::isAudio(file)) << name;
    }
}

// Files that ffmpeg decodes in full, in containers that the library does not keep, are told from damaged ones.
TEST_F(Import, ReadableAudioInAFormItDoesNotKeepIsRefusedAsSuch) {
    const std::pair<const char*, const char*> forms[] = {{"opus.webm", "WebM"},
                                                         {"vorbis.mka", "Matroska"},
                                                         {"voice.wma", "ASF"},
                                                         {"sun.au", "AU"},
                                                         {"sony.w64", "Wave64"}};
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        const auto file = encodeSound(library.outside(name), tone(440, 1));
        // Caught by hand because both the reason and the detail are looked at. An exception of
        // another type escapes and fails the test.
        try {
            library->importAudio(file);
            ADD_FAILURE() << "imported";
        } catch (const RefusedSource& refused) {
            EXPECT_EQ(refused.reason(), RefusedSource::Reason::unsupportedForm);
            EXPECT_THAT(refused.detail(), testing::HasSubstr(form));
        }
    }
    expectSettled(0);
}

// A link that the user picked leads to the file that is imported; what is no regular file stays refused.
TEST_F(Import, ALinkToARegularFileImportsThatFile) {
    fs::create_symlink(source, library.outside("link.wav"));
    fs::create_symlink(library.outside("link.wav"), library.outside("link to link.wav"));
    for (const auto* name : {"link.wav", "link to link.wav"}) {
        const auto recording = library->importAudio(library.outside(name));
        EXPECT_EQ(library->asset(recording.id).fingerprint, sha256Hex(readFile(source))) << name;
    }
    makeFolders(library.outside("folder"));
    ASSERT_EQ(mkfifo(library.outside("fifo").c_str(), 0600), 0);
    for (const auto* target : {"folder", "fifo", "/dev/zero"}) {
        // Named after the last part of the target, so "/dev/zero" gives "zero.wav". The extension
        // looks like audio for each target, and the refusal has to come from what the link leads
        // to.
        const auto link = library.outside(fmt::format("{}.wav", fs::path(target).filename().string()));
        fs::create_symlink(library.outside(target), link);
        EXPECT_THROW(library->importAudio(link), RefusedSource) << target;
    }
    fs::create_symlink(library.outside("absent.wav"), library.outside("dangling.wav"));
    // A link that leads nowhere counts as an absent file, hence the system's error and not a
    // RefusedSource.
    EXPECT_THROW(library->importAudio(library.outside("dangling.wav")), std::system_error);
    expectSettled(2);
}

// Checks the reason and not just the type, as unsupported forms and changing sources are thrown as
// RefusedSource too. It expects a file written moments ago; once that has passed through
// finishedLongAgo, this reason no longer applies.
void expectMayStillBeWritten(TestLibrary& library, const Path& file) {
    EXPECT_THAT([&] { library->importAudio(file); },
                testing::Throws<RefusedSource>(
                    testing::Property(&RefusedSource::reason, RefusedSource::Reason::mayStillBeWritten)))
        << file;
}

// As a copy that stopped halfway leaves them: what is there is kept and said to be cut short, where the file declares
// its size or shows the cut as damage; a head that holds no more than a few packets is no recording. Written to moments
// before, as a writer leaves what it has not finished, such a file is not taken at all.
TEST_F(Import, AFileCutShortIsKeptAsFarAsItGoesAndSaidToBe) {
    // Without a declared size and cut between two frames, nothing tells the cut; the index is at the end, and a file
    // cut before it cannot be read.
    const std::set<std::string> undeclared = {"bare.mp3"}, unreadableHalf = {"alac.m4a"};
    for (const auto& kind : soundFileKinds()) {
        SCOPED_TRACE(kind.name);
        const auto whole = encodeSound(library.outside(kind.name), tone(440, 6), kind.options);
        // Written just as recently as the halves below, yet taken at once: being new is no ground
        // for refusal when the file is complete.
        EXPECT_FALSE(library->importAudio(whole).cutShort);
        const auto content = readFile(whole);
        // The size goes in front of the name, so the two cuts of a kind are separate files and
        // both keep the extension.
        const auto cut = [&](std::size_t size) {
            const auto file = library.outside(fmt::format("{}-{}", size, kind.name));
            replaceFile(file, content.substr(0, size));
            return file;
        };
        EXPECT_ERROR(invalidAudio, library->importAudio(finishedLongAgo(cut(300))));
        const auto half = cut(content.size() / 2);
        if (unreadableHalf.contains(kind.name)) {
            // Its writer adds the index of its samples once it has finished.
            expectMayStillBeWritten(library, half);
            EXPECT_ERROR(invalidAudio, library->importAudio(finishedLongAgo(half)));
            continue;
        }
        // Must come before finishedLongAgo is applied to the same file, which makes it count as
        // finished.
        if (!undeclared.contains(kind.name))
            expectMayStillBeWritten(library, half);
        const auto kept = library->importAudio(finishedLongAgo(half));
        EXPECT_EQ(kept.cutShort, !undeclared.contains(kind.name));
        // Half the bytes of 6 s are about 3 s. The wide margin allows for headers and for bytes
        // that are not spread evenly over time.
        EXPECT_NEAR(kept.metadata->duration(), 3, 1.1);
    }
    // Each kind gives two recordings, the whole and its half, except those whose half cannot be
    // read.
    expectSettled(2 * soundFileKinds().size() - unreadableHalf.size());
}

// A writer to a pipe cannot go back to give the file its sizes: its audio runs to the end of the file, however short.
TEST_F(Import, AWavOrAiffWrittenToAPipeIsWholeHoweverShort) {
    // The short one guards against taking a small file for the mere head of a longer one: 0.05 s
    // has to import in full.
    for (const double seconds : {20.0, 0.05}) {
        SCOPED_TRACE(seconds);
        const auto sound = tone(440, seconds);
        for (const auto& file : writePiped(library.outside(""), sound)) {
            // Without a declared length a new file would be refused, so it has to count as
            // finished first.
            const auto recording = library->importAudio(finishedLongAgo(file));
            EXPECT_FALSE(recording.cutShort) << file;
            EXPECT_EQ(recording.metadata->frameCount(), sound.frames()) << file;
        }
    }
}

// Such a file ends where its writer had got to, which may be in a pause between what it writes: one written moments
// before is not taken for whole. One that declares its length tells by it.
TEST_F(Import, AFileThatDeclaresNoLengthAndWasJustWrittenMayNotBeWhole) {
    const auto sound = tone(440, 3);
    for (const auto& file : writePiped(library.outside(""), sound))
        expectMayStillBeWritten(library, file);
    expectSettled(0);
    // The same sound, written just as recently, but with its length in the header: it is taken at
    // once and is whole.
    EXPECT_FALSE(library->importAudio(writeSound(library.outside("declared.wav"), sound)).cutShort);
}

// The frames of a FLAC file, by where each begins.
std::vector<std::size_t> flacFrames(const Path& file) {
    // Prints the byte position of each packet on a line of its own.
    ChildProcess probe({"ffprobe", "-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", file},
                       {.pipeOutput = true});
    // Read to the end before waiting: a child that fills the pipe blocks until somebody reads, and
    // wait would never return.
    const auto positions = probe.readOutput();
    std::vector<std::size_t> frames;
    for (const auto& line : text::split(positions, "\n"))
        if (!line.empty())
            frames.push_back(std::stoul(std::string(line)));
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failure the list may be short or empty, so callers check its size before they index it.
    EXPECT_EQ(probe.wait(), 0);
    return frames;
}

// Cut where a frame begins a FLAC file shows no damage, yet its STREAMINFO says how many samples it holds.
TEST_F(Import, AFlacCutBetweenFramesIsSaidToBeCutShort) {
    const auto whole = encodeSound(library.outside("whole.flac"), tone(440, 20));
    const auto frames = flacFrames(whole);
    ASSERT_GT(frames.size(), 10u);
    const auto cut = library.outside("cut.flac");
    // The position where the middle frame starts is also the number of bytes before it, so the cut
    // file ends exactly with the frame before. About 10 of the 20 s remain.
    replaceFile(cut, readFile(whole).substr(0, frames[frames.size() / 2]));

    EXPECT_FALSE(library->importAudio(whole).cutShort);
    expectMayStillBeWritten(library, cut);
    const auto recording = library->importAudio(finishedLongAgo(cut));
    EXPECT_TRUE(recording.cutShort);
    EXPECT_NEAR(recording.metadata->duration(), 10, 0.2);
}

// A FLAC writer counts the samples in STREAMINFO only once it has finished, or never on a pipe: until then the file
// declares no length, and ends between frames or inside one. Written moments before, it is not taken for whole.
TEST_F(Import, AFlacThatIsStillBeingWrittenIsNotTakenForWhole) {
    const auto whole = encodeSound(library.outside("whole.flac"), tone(440, 20));
    const auto frames = flacFrames(whole);
    ASSERT_GT(frames.size(), 10u);
    auto unfinished = readFile(whole);
    // The 36 bits of the count, 13 bytes into STREAMINFO.
    unfinished[21] = static_cast<char>(unfinished[21] & 0xf0);
    // STREAMINFO starts at byte 8, after the 4 bytes of "fLaC" and a block header of 4, so the
    // count begins at 8 + 13 = 21. Its upper 4 bits are the low half of byte 21, whose high half
    // belongs to the sample size and is kept by the mask. The other 32 bits are bytes 22 to 25. A
    // count of zero means unknown in FLAC.
    std::fill_n(unfinished.begin() + 22, 4, '\0');
    // The second cut keeps 100 bytes of the next frame, too few to decode it, so both files last
    // about 10 s.
    const std::pair<const char*, std::size_t> cuts[] = {{"between frames", frames[frames.size() / 2]},
                                                        {"inside a frame", frames[frames.size() / 2] + 100}};
    for (const auto& [where, size] : cuts) {
        SCOPED_TRACE(where);
        const auto writing = library.outside(fmt::format("{}.flac", where));
        replaceFile(writing, unfinished.substr(0, size));
        expectMayStillBeWritten(library, writing);
        const auto kept = library->importAudio(finishedLongAgo(writing));
        EXPECT_NEAR(kept.metadata->duration(), 10, 0.2);
    }
}

TEST_F(Import, AFullDiskIsReportedAndItsSpaceGivenBack) {
    // Needs more than one piece, so that something is still to be written after the disk has
    // become full.
    const auto file = longSource();
    const auto content = readFile(file);
    // Writes to /dev/full fail with ENOSPC. dup2 puts it under the number of each descriptor open
    // on the staged copy, so the import goes on writing to the same number and meets a full disk.
    library->faults().arm(ImportFault::afterFirstChunk, [&] {
        const auto full = FileDescriptor::open("/dev/full", O_WRONLY);
        std::error_code closed;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            if (fs::equivalent(entry, stagedFile(), closed))
                dup2(full.get(), std::stoi(entry.path().filename()));
    });
    EXPECT_THAT([&] { library->importAudio(file); }, testing::Throws<std::system_error>(testing::Truly(isOutOfSpace)));
    EXPECT_EQ(readFile(file), content);
    expectSettled(0);
}

TEST_F(Import, ReportsProgressAndCanBeCancelledWhileTheLibraryStaysUsable) {
    const auto file = longSource();
    const auto total = static_cast<double>(fs::file_size(file));
    std::stop_source stop;
    std::vector<double> reports;
    const auto observe = [&](double done) {
        reports.push_back(done);
        // Asks from another thread and waits for the answer: a library that stayed locked while it
        // reports would hang here.
        std::jthread([&] { EXPECT_THAT(library->items(), IsEmpty()); }).join();
        // The first report is 0, before anything is copied. Stopping at the next one lets exactly
        // one piece through.
        if (done > 0)
            stop.request_stop();
    };
    EXPECT_THROW(library->importAudio(file, {}, stop.get_token(), observe), Cancelled);
    // Copying fills the first quarter of the bar in pieces of 1 MiB. For a file of 2 MiB the first
    // piece would report 0.25 * 1 / 2 = 0.125.
    EXPECT_THAT(reports, testing::ElementsAre(0, testing::DoubleEq(0.25 * (1 << 20) / total)));
    expectSettled(0);

    // The decode that follows the copy has the rest of the bar.
    reports.clear();
    // A value that no report has, so the check below fails if the callback does not run.
    double copied = -1;
    library->faults().arm(ImportFault::afterCopy, [&] { copied = reports.back(); });
    library->importAudio(file, {}, {}, [&](double done) { reports.push_back(done); });
    EXPECT_DOUBLE_EQ(copied, 0.25);
    // Several reports have to follow the copy, or the bar would stand still at a quarter during
    // the decode.
    EXPECT_THAT(std::ranges::count_if(reports, [&](double done) { return done > copied; }), testing::Ge(3));
    EXPECT_TRUE(std::ranges::is_sorted(reports));
    EXPECT_EQ(reports.back(), 1);
    expectSettled(1);
}

TEST_F(Import, ACancelEndsItAtOnceWhileItsFileTakesLongToRead) {
    const auto file = writeLongWindedWav(library.outside("wrapped.wav"), 256 << 20);
    std::stop_source stop;
    std::atomic<bool> ended = false;
    // Declared after the flag and the stop source it uses: should the assertion below return
    // early, the thread is joined before they are destroyed.
    std::jthread import([&] {
        EXPECT_THROW(library->importAudio(file, {}, stop.get_token()), Cancelled);
        ended = true;
    });
    // The decoder holds a copy of the descriptor.
    ASSERT_TRUE(waitUntil([&] { return openCopies() >= 2; }));

    // Timed from here, with the decoder already at work, so that the limit measures how fast a
    // long read gives way and not the copy.
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    import.join();
    expectSettled(0);
}

TEST_F(Import, ASourceOrCopyThatChangesIsNeverCommitted) {
    // At both points the copy is complete, so a byte flipped in it can only be noticed by
    // comparing it again.
    for (const auto point : {ImportFault::afterCopy, ImportFault::afterStaging}) {
        library->faults().arm(point, [&] { flipByte(stagedFile()); });
        EXPECT_ERROR(changedAudio, library->importAudio(source));
        library->faults().disarm(point);
    }
    // Comes last because it cuts the source itself, which stays short for the rest of the test.
    library->faults().arm(ImportFault::afterJournal, [&] { fs::resize_file(source, 5000); });
    EXPECT_ERROR(invalidAudio, library->importAudio(source));
    expectSettled(0);
}

TEST_F(Import, ASourceWrittenToDuringItsCopyIsRefused) {
    const auto file = longSource();
    const auto content = readFile(file);
    // The first piece is copied already, the rest is still to be read.
    const std::pair<const char*, std::function<void(const FileDescriptor&)>> writes[] = {
        {"a new start", [](const FileDescriptor& source) { source.writeAt(std::string(4096, 'x'), 100); }},
        {"more at the end",
         [](const FileDescriptor& source) { source.writeAt(std::string(4096, 'x'), source.size()); }},
    };
    // One write alters bytes that the copy already holds, the other moves the end that it has yet
    // to reach.
    for (const auto& [name, write] : writes) {
        library->faults().arm(ImportFault::afterFirstChunk, [&] { write(FileDescriptor::open(file, O_WRONLY)); });
        // Invalid for now, yet not damaged: once its writer is done it may well import.
        EXPECT_THAT([&] { library->importAudio(file); }, testing::Throws<RefusedSource>(testing::Property(
                                                             &RefusedSource::reason, RefusedSource::Reason::changing)))
            << name;
        library->faults().disarm(ImportFault::afterFirstChunk);
        // Puts the original bytes back, so that the next write meets an unaltered file.
        replaceFile(file, content);
    }
    expectSettled(0);
}

// As an indexer or a backup tool leaves it: its times moved, its bytes did not. The copy holds the file as it is, also
// where it was written to before the copy got there.
TEST_F(Import, ASourceTouchedDuringItsCopyIsImportedWhileItHoldsTheBytesCopied) {
    const auto file = longSource();
    const auto content = readFile(file);
    const std::pair<const char*, std::function<void(const FileDescriptor&)>> touches[] = {
        {"new times", [](const FileDescriptor& source) { futimens(source.get(), nullptr); }},
        {"the same bytes again", [&](const FileDescriptor& source) { source.writeAt(content.substr(0, 4096), 0); }},
        {"a new end not yet read",
         [](const FileDescriptor& source) { source.writeAt(std::string(4096, 'x'), source.size() - 4096); }},
    };
    for (const auto& [name, touch] : touches) {
        library->faults().arm(ImportFault::afterFirstChunk, [&] {
            // Makes sure that the touch really moved the time. If it did not, the import would
            // have nothing to notice and the test would prove nothing.
            const auto before = fs::last_write_time(file);
            touch(FileDescriptor::open(file, O_WRONLY));
            ASSERT_NE(fs::last_write_time(file), before);
        });
        const auto recording = library->importAudio(file);
        library->faults().disarm(ImportFault::afterFirstChunk);
        // Compared with the file as it is now and not with content: the third touch put new bytes
        // at the end before the copy read them.
        EXPECT_EQ(library->asset(recording.id).fingerprint, sha256Hex(readFile(file))) << name;
        replaceFile(file, content);
    }
    expectSettled(3);
}

TEST_F(Import, AFailureAfterTheCopyIsValidatedLeavesNothingForTheNextLaunch) {
    const auto audio = library.root() / "Audio";
    // Each case has a name, the point where it strikes, what breaks and what mends it. The trigger
    // refuses new rows in recordings; being temporary, it belongs to the open connection and is
    // dropped there. In the other case a plain file takes the place of the audio folder, so the
    // copy cannot be moved in.
    const std::tuple<const char*, ImportFault, std::function<void()>, std::function<void()>> failures[] = {
        // As on a full disk, where the copy took the last of the space.
        {"the commit fails", ImportFault::beforeReadyCommit,
         [&] {
             library.sql("CREATE TEMP TRIGGER full BEFORE INSERT ON recordings "
                         "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
         },
         [&] { library.sql("DROP TRIGGER temp.full"); }},
        {"the audio folder is made a file", ImportFault::afterValidation,
         [&] {
             fs::rename(audio, library.outside("Audio"));
             replaceFile(audio, "");
         },
         [&] {
             fs::remove(audio);
             fs::rename(library.outside("Audio"), audio);
         }},
    };
    // Each round ends with one successful import, so the number expected grows from round to
    // round.
    std::size_t kept = 0;
    for (const auto& [name, point, fail, mend] : failures) {
        SCOPED_TRACE(name);
        library->faults().arm(point, fail);
        EXPECT_ANY_THROW(library->importAudio(source));
        library->faults().disarm(point);
        // Has to come before the check, which lists the audio folder.
        mend();
        expectSettled(kept);
        // An empty report shows that the failed import cleaned up after itself and left the
        // recovery nothing to do.
        EXPECT_EQ(library.reopen(), RecoveryReport());
        expectSettled(kept);

        // Imported again, it is there once.
        const auto imported = library->importAudio(source);
        EXPECT_EQ(library.reopen(), RecoveryReport());
        expectSettled(++kept);
        EXPECT_EQ(library->items().front().id, imported.id);
    }
}

TEST_F(Import, AfterACrashAtAnyPointTheRecordingIsWholeOrAbsent) {
    const auto file = longSource();
    std::size_t recordings = 0;
    for (const auto point : allCases<ImportFault>()) {
        SCOPED_TRACE(rawValue(point));
        // Made anew in each round, so each crash belongs to a recording of its own.
        const ImportRequest request{file};
        crashAt(point, request);
        // Relies on the enumerators standing in the order in which an import reaches them. From
        // this point on the staged copy is proven, and the recovery can finish the import from it.
        const bool whole = point >= ImportFault::afterValidation;
        // A crash after the copy is abandoned, one after the move is recovered. After the ready
        // commit the recording is already complete, so both counts are 0.
        EXPECT_EQ(library.reopen(),
                  (RecoveryReport{.recovered = whole && point != ImportFault::afterReadyCommit, .abandoned = !whole}));
        expectSettled(recordings += whole);
        if (whole)
            EXPECT_EQ(readFile(library->audioURL(request.id)), readFile(file));
    }
    // Recovery is done once: opening the library again finds nothing more.
    EXPECT_EQ(library.reopen(), RecoveryReport());
}

TEST_F(Import, RecoveryKeepsWhatItCannotProve) {
    // The staged file is replaced, its identity is missing from the journal, or one byte differs
    // while the modification time is put back, so only the content tells. The last two make the
    // journal itself unusable, with a path that leads out of the audio folder and an unknown
    // status.
    const std::pair<ImportFault, std::function<void()>> cases[] = {
        {ImportFault::afterCopy, [&] { replaceFile(stagedFile(), "somebody else's"); }},
        {ImportFault::afterCopy, [&] { library.sql("UPDATE imports SET staging_inode=NULL"); }},
        {ImportFault::afterValidation,
         [&] {
             const auto modified = fs::last_write_time(stagedFile());
             flipByte(stagedFile());
             fs::last_write_time(stagedFile(), modified);
         }},
        {ImportFault::afterValidation, [&] { library.sql("UPDATE imports SET final_path='../x.wav'"); }},
        {ImportFault::afterValidation, [&] { library.sql("UPDATE imports SET capture_status='odd'"); }},
    };
    for (const auto& [point, damage] : cases) {
        crashAt(point, {source});
        damage();
        EXPECT_EQ(library.reopen(), RecoveryReport{.unresolved = 1});
        EXPECT_THAT(library->items(), IsEmpty());
        // True only if the file was still there, which proves that the recovery did not delete it.
        // This also clears the folder for the next case, as stagedFile takes the first name.
        EXPECT_TRUE(fs::remove(stagedFile()));
        // An unresolved row stays in the journal and would be counted again in the next round.
        library.sql("DELETE FROM imports");
    }
}

// A library restored from a copy taken during an import: the copy has other inodes, so nothing proves it the import's.
TEST_F(Import, AnImportThatCannotBeRecoveredIsListedAndDiscardedWithoutItsSource) {
    const auto sourceBytes = readFile(source);
    for (const auto point : {ImportFault::afterValidation, ImportFault::afterMove}) {
        SCOPED_TRACE(rawValue(point));
        crashAt(point, {source});
        // After the move the file already lies among the audio files, before it in staging. Both
        // places have to be handled.
        const auto folder = point == ImportFault::afterMove ? LibraryFolder::Audio : LibraryFolder::Staging;
        const auto left = library.root() / rawValue(folder) / library.files(folder).at(0);
        // Copying and renaming back gives the same bytes under the same name, but with a new
        // inode.
        fs::copy_file(left, library.outside("copy"));
        fs::rename(library.outside("copy"), left);
        EXPECT_EQ(library.reopen(), RecoveryReport{.unresolved = 1});

        const auto listed = unresolvedImports(library->database(), library->paths());
        ASSERT_THAT(listed, SizeIs(1));
        EXPECT_EQ(listed[0].title, "Meeting");
        EXPECT_EQ(listed[0].bytes, std::ssize(sourceBytes));
        // Discards by id and has to remove the leftover file along with its row; the user's source
        // stays as it was.
        discardUnresolvedImports(library->database(), library->paths(), std::array{listed[0].id});
        expectSettled(0);
        EXPECT_EQ(readFile(source), sourceBytes);
        EXPECT_EQ(library.reopen(), RecoveryReport());
    }
}

TEST_F(Import, AnEmptyStagingFileWhoseIdentityWasNeverWrittenIsRolledBack) {
    crashAt(ImportFault::afterJournal, {source});
    // As if the crash came after the file was created but before its inode was noted. An empty
    // file holds nothing that could be lost, so it is dropped, whereas one with content and no
    // noted inode is left unresolved.
    replaceFile(library.root() / library.sql("SELECT staging_path FROM imports").at(0).get<std::string>("staging_path"),
                "");
    EXPECT_EQ(library.reopen(), RecoveryReport{.abandoned = 1});
    expectSettled(0);
}

TEST_F(Import, ARunningImportIsLeftAloneByOthers) {
    const ImportRequest request{source};
    // Opens the same folder as a second library while the first import is halfway. Opening runs
    // the recovery, which must neither count the import nor touch it, and running, listing or
    // discarding it from there has to fail or find nothing.
    library->faults().arm(ImportFault::afterCopy, [&] {
        LocalLibrary second(library.root());
        EXPECT_EQ(second.recoveryReport(), RecoveryReport());
        EXPECT_ERROR(storeUnavailable, runImport(second.database(), second.paths(), request));
        EXPECT_THAT(unresolvedImports(second.database(), second.paths()), IsEmpty());
        EXPECT_ERROR(storeUnavailable,
                     discardUnresolvedImports(second.database(), second.paths(), std::array{request.id}));
    });
    // Completes only if nothing that the second library tried has disturbed the staged copy or its
    // row.
    runImport(library->database(), library->paths(), request);
    expectSettled(1);
}

TEST_F(Import, AnEditedCopyIsDroppedWhenItsOriginalGoesToTheTrash) {
    const auto original = library.add();
    // The import depends on the original being present with this fingerprint.
    const ImportRequest request{.source = source,
                                .requiring = {{original.id, library->asset(original.id).fingerprint}}};
    // After the move the copy is whole and would normally be recovered. It is abandoned here only
    // because the original goes to the trash before the library is reopened.
    crashAt(ImportFault::afterMove, request);
    library->softDelete(original.id);
    EXPECT_EQ(library.reopen(), RecoveryReport{.abandoned = 1});
    EXPECT_ERROR(changedAudio, runImport(library->database(), library->paths(), request));
    expectSettled(0);

    library->restore(original.id);
    // The original is there when the import starts and goes just before the commit, so checking it
    // at the start alone would not be enough.
    library->faults().arm(ImportFault::beforeReadyCommit, [&] { library->softDelete(original.id); });
    EXPECT_ERROR(changedAudio, runImport(library->database(), library->paths(), request));
    expectSettled(0);
}

TEST_F(Import, ARecoveredCaptureBindsItsLiveJobs) {
    const ImportRequest request{.source = source, .title = "录音", .captureKind = CaptureSaveKind::partial};
    // Entered with revision 3. Binding the job raises it to 4, so the lookup by revision below
    // finds the row only if it was bound.
    library.sql("INSERT INTO realtime_jobs VALUES('job',?,'','',NULL,'','','complete',3,0,0,0,0,NULL,NULL,0,NULL)",
                {request.id});
    crashAt(ImportFault::afterValidation, request);
    // Holds the lock of the capture as its recorder would. While it is held, opening the library
    // leaves the import alone and reports nothing.
    const auto recorder = library->paths().lease({LibraryFolder::CaptureLocks, request.id, "lock"});
    EXPECT_EQ(library.reopen(), RecoveryReport());

    // Naming the recording recovers it even though its lock is still held here.
    EXPECT_EQ(recoverImports(library->database(), library->paths(), request.id), RecoveryReport{.recovered = 1});
    EXPECT_EQ(library->items().at(0).captureKind, CaptureSaveKind::partial);
    const auto asset = library->asset(request.id);
    const auto job = library.sql("SELECT binding FROM realtime_jobs WHERE revision=4").at(0);
    EXPECT_EQ(decodeJson<RealtimeSourceBinding>(job.get<std::string>("binding")),
              (RealtimeSourceBinding{request.id, asset.fingerprint, asset.metadata}));
}

} // namespace

} // namespace orvane::test
