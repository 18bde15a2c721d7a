#include "base/ScopeExit.h"
#include "base/Worker.h"
#include "local/export/AudioExport.h"
#include "local/export/ExportStaging.h"
#include "local/library/LocalLibraryError.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"

#include <csignal>

namespace orvane::test {
namespace {

using enum AudioExportFormat;
using testing::ElementsAre;

struct Export : testing::Test {
    ExportDelivery to(const Path& path, const std::stop_token& stop = {}) const {
        return {ExportTarget::confirm(path), library->paths(), stop};
    }

    Path exported(const Uuid& id, AudioExportFormat format) const {
        const auto path = folder / fmt::format("{}.{}", id, rawValue(format));
        exportAudio(*library, id, format, to(path));
        return path;
    }

    std::vector<std::string> files() const { return listFolder(FileDescriptor::open(folder.path(), O_RDONLY)); }

    static std::string probe(const Path& path) {
        return ChildProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,duration", "-of",
                             "csv=p=0", path},
                            {.pipeOutput = true})
            .readOutput();
    }

    TestLibrary library;
    TemporaryFolder folder;
};

TEST_F(Export, EachFormHasItsContentAndLength) {
    const auto source = writeSound(library.outside("in.caf"), tone(440, 1, {96'000, 2}), AudioEncoding::cafFloat);
    const auto id = library->importAudio(source).id;
    EXPECT_TRUE(readFile(exported(id, original)) == readFile(source));
    EXPECT_EQ(probe(exported(id, wav)), "pcm_s16le,96000,1.000000\n");
    EXPECT_EQ(probe(exported(id, flac)), "flac,96000,1.000000\n");
    EXPECT_EQ(probe(exported(id, m4a)), "aac,48000,1.000000\n");
    EXPECT_NEAR(readSound(exported(id, m4a)).pitch(), 440, 2);

    const auto aac = encodeSound(library.outside("in.m4a"), tone(440, 1));
    EXPECT_TRUE(readFile(exported(library->importAudio(aac).id, m4a)) == readFile(aac)) << "never encoded twice";
    // A QuickTime movie holds the same AAC, yet is no M4A file.
    const auto movie = encodeSound(library.outside("movie.m4a"), tone(440, 1), {"-c:a", "aac", "-f", "mov"});
    const auto remade = exported(library->importAudio(movie).id, m4a);
    EXPECT_EQ(readFile(movie).substr(8, 4), "qt  ");
    EXPECT_EQ(readFile(remade).substr(8, 4), "M4A ");
    EXPECT_EQ(probe(remade), "aac,48000,1.000000\n");
    EXPECT_ERROR(AudioExportError::unsupportedChannelCount,
                 exported(library.add("多", tone(440, 0.1, {48'000, 3})).id, m4a));
}

// An M4A file says where its audio begins and ends in a way that FFmpeg's own decoder keeps to, as our reader does,
// also where AAC has no such rate and the audio is resampled.
TEST_F(Export, AnM4aDecodesToTheLengthOfItsSource) {
    const std::pair<int, int> rates[] = {{48'000, 48'000}, {44'100, 44'100}, {32'000, 32'000}, {8000, 8000},
                                         {96'000, 48'000}, {88'200, 48'000}, {37'800, 32'000}};
    for (const auto [rate, encoded] : rates) {
        SCOPED_TRACE(rate);
        const auto id = library.add(fmt::format("{}", rate), tone(440, 5, {rate, 2})).id;
        const auto path = exported(id, m4a);
        const auto decoded =
            ChildProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"}, {.pipeOutput = true})
                .readOutput();
        EXPECT_EQ(std::ssize(decoded) / 2, 5 * encoded);
        EXPECT_EQ(readSound(path).frames(), 5 * encoded);
    }
}

// Quiet noise, whose lowest bits are what a lossless form must keep, in a file that ffmpeg writes with `codec`.
Path noise(const Path& path, int channels, std::string_view codec) {
    std::vector<std::string> expressions;
    for (int channel = 0; channel < channels; ++channel)
        expressions.push_back(fmt::format("0.006*(random({})-0.5)", channel));
    const std::vector<std::string> command{
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     fmt::format("aevalsrc=exprs={}:s=48000:d=3", fmt::join(expressions, "|")),
        "-c:a",   std::string(codec),
        path};
    EXPECT_EQ(ChildProcess(command).wait(), 0);
    return path;
}

// FLAC keeps integer samples as they are, up to 24 bits; deeper ones and floating point come out at 24 bits. What a
// lossy codec decodes to has nothing more to keep, and comes out at 16 bits.
TEST_F(Export, FlacKeepsEverySampleUpTo24Bits) {
    const std::tuple<const char*, int, const char*, const char*, float> sources[] = {
        {"s16.wav", 2, "pcm_s16le", "s16,16", 0},
        {"s24.wav", 2, "pcm_s24le", "s32,24", 0},
        {"eight.wav", 8, "pcm_s24le", "s32,24", 0},
        {"s24.aiff", 1, "pcm_s24be", "s32,24", 0},
        {"s32.wav", 2, "pcm_s32le", "s32,24", 1.0f / (1 << 24)},
        {"float.wav", 2, "pcm_f32le", "s32,24", 1.0f / (1 << 24)},
        {"lossy.m4a", 2, "aac", "s16,16", 1.0f / (1 << 15)},
    };
    for (const auto& [name, channels, codec, depth, error] : sources) {
        SCOPED_TRACE(name);
        const auto source = readSound(noise(library.outside(name), channels, codec));
        const auto flacFile = exported(library->importAudio(library.outside(name)).id, flac);
        const auto back = readSound(flacFile);
        ASSERT_EQ(back.format, source.format);
        ASSERT_EQ(back.frames(), source.frames());
        float worst = 0;
        for (std::size_t index = 0; index < source.samples.size(); ++index)
            worst = std::max(worst, std::abs(back.samples[index] - source.samples[index]));
        EXPECT_LE(worst, error);
        ChildProcess ffprobe({"ffprobe", "-v", "error", "-show_entries", "stream=sample_fmt,bits_per_raw_sample", "-of",
                              "csv=p=0", flacFile},
                             {.pipeOutput = true});
        EXPECT_EQ(ffprobe.readOutput(), fmt::format("{}\n", depth));
    }
    // A FLAC file of any depth is already in the form.
    const auto deep = exported(library->importAudio(library.outside("s24.wav")).id, flac);
    EXPECT_TRUE(readFile(exported(library->importAudio(deep).id, flac)) == readFile(deep));
}

// The name a file came in under may be wrong; the copy of its original goes by what the file is.
TEST_F(Export, TheOriginalGoesByTheFormOfTheFileAndNotByItsName) {
    const std::tuple<const char*, std::vector<std::string>, const char*> files[] = {
        {"flac-named.m4a", {"-f", "flac"}, "flac"},
        {"mp3-named.wav", {"-f", "mp3"}, "mp3"},
        {"wav-named.mp3", {"-f", "wav"}, "wav"},
        {"opus-named.mp3", {"-c:a", "libopus", "-f", "ogg"}, "opus"},
        {"m4a-named.ogg", {"-f", "ipod"}, "m4a"},
        {"meeting.aif", {}, "aif"},
        {"meeting.flac", {}, "flac"}};
    for (const auto& [name, options, extension] : files) {
        SCOPED_TRACE(name);
        const auto file = encodeSound(library.outside(name), tone(440, 0.5), options);
        EXPECT_EQ(originalExtension(*library, library->importAudio(file).id), extension);
    }
}

// Shared with another account, an export is readable there as the user's other documents are.
TEST_F(Export, AnExportHasTheModeOfTheUsersDocuments) {
    const auto id = library.add("访谈", tone(440, 0.5)).id;
    for (const mode_t mask : {022, 077}) {
        const auto previous = umask(mask);
        const auto path = exported(id, wav);
        umask(previous);
        EXPECT_EQ(std::filesystem::status(path).permissions(), static_cast<std::filesystem::perms>(0666 & ~mask))
            << mask;
        std::filesystem::remove(path);
    }
}

TEST_F(Export, AacUnderAnyBrandOfTheMpeg4FamilyIsCopiedAsM4a) {
    for (const std::string brand : {"M4B ", "dash", "iso6", "3gp4"}) {
        SCOPED_TRACE(brand);
        // With three channels it could not be encoded again.
        const auto file = encodeSound(library.outside(brand + ".m4a"), tone(440, 0.5, {48'000, 3}),
                                      {"-c:a", "aac", "-brand", brand, "-f", "mp4"});
        ASSERT_EQ(readFile(file).substr(8, 4), brand);
        EXPECT_TRUE(readFile(exported(library->importAudio(file).id, m4a)) == readFile(file));
    }
}

TEST_F(Export, LeavesUnsafeAndChangedTargetsAlone) {
    replaceFile(folder / "file", "mine");
    std::filesystem::create_symlink("file", folder / "link");
    std::filesystem::create_directory_symlink(library.root(), folder / "door");
    replaceFile(folder / "shared", "mine");
    std::filesystem::create_hard_link(folder / "shared", folder / "twin");
    for (const auto& target :
         {folder / "link", folder / "twin", folder / "door/x", library.root() / "Audio/x", folder / "."})
        EXPECT_ERROR(LocalLibraryError::unsafePath, to(target).write("new", 10)) << target;

    const auto confirmed = to(folder / "file");
    replaceFile(folder / "file", "newer");
    EXPECT_ERROR(AudioExportError::targetChanged, confirmed.write("new", 10));
    EXPECT_ERROR(AudioExportError::targetChanged,
                 to(folder / "late").deliver([](auto&) {}, [&] { replaceFile(folder / "late", "theirs"); }));
    EXPECT_EQ(readFile(folder / "file") + readFile(folder / "shared") + readFile(folder / "late"), "newerminetheirs");
    EXPECT_THAT(files(), ElementsAre("door", "file", "late", "link", "shared", "twin"));

    to(folder / "file").write("agreed", 10);
    EXPECT_EQ(readFile(folder / "file"), "agreed");
}

TEST_F(Export, AStagedFileWithAnotherNameOrALinkInItsPlaceIsNotCommitted) {
    const std::map<std::string, std::function<void(const Path&)>> intrusions{
        {"a", [&](const Path& staged) { std::filesystem::create_hard_link(staged, folder / "twin"); }},
        {"b",
         [&](const Path& staged) {
             std::filesystem::rename(staged, folder / "moved");
             std::filesystem::create_symlink(folder / "moved", staged);
         }},
    };
    for (const auto& [target, intrude] : intrusions) {
        replaceFile(folder / target, "mine");
        const auto produce = [&](const FileDescriptor& file) {
            file.write("theirs");
            const auto names = files();
            intrude(folder / *std::ranges::find_if(names, [](auto& name) { return name.starts_with(".orvane"); }));
        };
        EXPECT_ERROR(LocalLibraryError::unsafePath, to(folder / target).deliver(produce)) << target;
        EXPECT_EQ(readFile(folder / target), "mine");
    }
    EXPECT_THAT(files(), ElementsAre("a", "b", "moved", "twin"));
}

TEST_F(Export, CancellationAndChangedAudioLeaveNothing) {
    std::stop_source stop;
    EXPECT_THROW(to(folder / "a", stop.get_token()).deliver([&](auto&) { stop.request_stop(); }), Cancelled);
    const auto recording = library.add();
    library.flipByte(recording);
    EXPECT_ERROR(LocalLibraryError::changedAudio, exported(recording.id, flac));
    EXPECT_THAT(files(), testing::IsEmpty());
}

// Recordings can be moved off a full disk, and a full target is named whatever the library's disk holds.
TEST_F(Export, WorksWhereverTheTargetHasRoomAndNamesAFullTarget) {
    library.close();
    const SmallDisk disk(library.root().parent_path()); // the library's, with room beside it
    library.reopen();
    const SmallDisk stick(library.outside("stick"), "8m"); // with room for the margin of a transcode
    const auto id = library.add("会议", tone(440, 1)).id;
    const std::map<std::string, std::function<void(const Path&)>> exports{
        {"text", [&](const Path& target) { to(target).write("纪要", 100); }},
        {"copy", [&](const Path& target) { exportAudio(*library, id, original, to(target)); }},
        {"transcode", [&](const Path& target) { exportAudio(*library, id, flac, to(target)); }},
    };
    const auto exportsTo = [&](const Path& place) {
        for (const auto& [kind, write] : exports) {
            SCOPED_TRACE(kind);
            write(place / kind);
        }
        EXPECT_THAT(listFolder(FileDescriptor::open(place, O_RDONLY)), ElementsAre("copy", "text", "transcode"));
    };
    const auto refusedAt = [&](const Path& place) {
        for (const auto& [kind, write] : exports)
            EXPECT_ERROR(AudioExportError::insufficientSpace, write(place / kind)) << kind;
        EXPECT_THAT(listFolder(FileDescriptor::open(place, O_RDONLY)), testing::IsEmpty());
    };

    disk.fill();
    exportsTo(folder.path());
    std::filesystem::create_directory(stick.folder() / "out");
    exportsTo(stick.folder() / "out");
    std::filesystem::create_directory(library.outside("out"));
    refusedAt(library.outside("out"));

    disk.free();
    stick.fill();
    std::filesystem::create_directory(stick.folder() / "full");
    refusedAt(stick.folder() / "full");
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

// Also the second name under which it kept the file that it was to replace, which stays under its own.
TEST_F(Export, WhatAKilledExportStagedIsRemovedAtTheNextOpenThroughNoLink) {
    // The dying copy of this test has a folder of its own; it finds ours beside the library.
    const auto out = library.root().parent_path() / "out";
    const auto moved = library.root().parent_path() / "moved";
    std::filesystem::create_directory(out);
    replaceFile(out / "纪要.md", "old");
    library.expectKilled([](std::shared_ptr<LocalLibrary> dying) {
        const auto folder = dying->paths().root().parent_path() / "out";
        ExportDelivery(ExportTarget::confirm(folder / "纪要.md"), dying->paths())
            .deliver([&](const FileDescriptor& file) {
                file.write("part");
                const auto names = listFolder(FileDescriptor::open(folder, O_RDONLY));
                const auto staged =
                    *std::ranges::find_if(names, [](auto& name) { return name.starts_with(".orvane"); });
                std::filesystem::create_hard_link(folder / "纪要.md", folder / ExportStaging::keptNameOf(staged));
                std::raise(SIGKILL);
            });
    });
    const auto left = listFolder(FileDescriptor::open(out, O_RDONLY));
    ASSERT_THAT(left, ElementsAre(testing::StartsWith(".orvane-export-"), testing::EndsWith(".replaced"), "纪要.md"));

    std::filesystem::rename(out, moved);
    std::filesystem::create_directory_symlink(moved, out);
    library.reopen();
    EXPECT_EQ(listFolder(FileDescriptor::open(moved, O_RDONLY)), left) << "reached through a link";
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::SizeIs(1));

    std::filesystem::remove(out);
    std::filesystem::rename(moved, out);
    library.reopen();
    EXPECT_THAT(listFolder(FileDescriptor::open(out, O_RDONLY)), ElementsAre("纪要.md"));
    EXPECT_EQ(readFile(out / "纪要.md"), "old");
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

// The process ends at a step of the final rename, over a file of the user's or none, and where the user had cancelled
// as the folder held the rename: the next open leaves the user's file in its place, whole, unless the export stood,
// and nothing of the export's beside it; also where the folder cannot swap two names, or give a file a second name.
TEST_F(Export, AnExportCutShortAtItsRenameLeavesTheUsersFileInPlaceAfterTheNextOpen) {
    const FailingDisk disk{library.outside("remote")};
    const auto out = disk.mount() / "out";
    makeFolders(out);
    const struct {
        ExportFault at;
        bool cancelled;
    } ends[] = {{ExportFault::beforeRename, false},
                {ExportFault::afterRename, false},
                {ExportFault::afterRename, true},
                {ExportFault::afterDelivered, false}};
    for (const char* refused : {"", "exchange", "exchange link"}) {
        disk.refuse(refused);
        for (const auto [at, cancelled] : ends) {
            for (const bool replacing : {true, false}) {
                SCOPED_TRACE(fmt::format("{}{}, refused: {}{}", rawValue(at), cancelled ? ", cancelled" : "", refused,
                                         replacing ? ", replacing" : ""));
                if (replacing)
                    replaceFile(out / "会议.wav", "mine");
                std::stop_source stop;
                library->paths().faults().arm(at, [&] {
                    if (cancelled)
                        stop.request_stop();
                    throw SimulatedFault("killed");
                });
                EXPECT_THROW(to(out / "会议.wav", stop.get_token()).write("export", 100), SimulatedFault);
                library->paths().faults().disarm(at);
                EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::SizeIs(1));

                EXPECT_THAT(library.reopen().keptExportFiles, testing::IsEmpty());
                const bool replacedForGood =
                    std::string_view(refused).contains("link") && at != ExportFault::beforeRename;
                const bool stands = at == ExportFault::afterDelivered || (replacing && replacedForGood);
                EXPECT_EQ(listFolder(FileDescriptor::open(out, O_RDONLY)),
                          stands || replacing ? std::vector<std::string>{"会议.wav"} : std::vector<std::string>{});
                if (stands || replacing)
                    EXPECT_EQ(readFile(out / "会议.wav"), stands ? "export" : "mine");
                EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
                std::filesystem::remove(out / "会议.wav");
            }
        }
    }
}

// The open of a library waits on the folder of an export cut short only a little while, where that folder's mount does
// not answer: its record and the user's file stay as they are, another open meanwhile leaves them to the call that
// waits, and once the folder answers the user's file is back in its place.
TEST_F(Export, AnOpenGoesOnWithoutTheFolderOfAnExportThatDoesNotAnswer) {
    FailingDisk disk{library.outside("remote")};
    const auto out = disk.mount() / "out";
    makeFolders(out);
    replaceFile(out / "会议.wav", "mine");
    library->paths().faults().arm(ExportFault::afterRename, [] { throw SimulatedFault("killed"); });
    EXPECT_THROW(to(out / "会议.wav").write("export", 100), SimulatedFault);
    const auto backing = [&] { return listFolder(FileDescriptor::open(disk.backingOf(out), O_RDONLY)); };
    const auto left = backing();
    ASSERT_THAT(left, ElementsAre(testing::StartsWith(".orvane-export-"), "会议.wav"));

    disk.holdCallsOn(out);
    const ScopeExit letGo([&] { disk.letCallsGo(); });
    for (int open = 0; open < 2; ++open) {
        EXPECT_THAT(library.reopen().keptExportFiles, testing::IsEmpty());
        EXPECT_EQ(disk.heldCalls(), 1);
        EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::SizeIs(1));
        EXPECT_EQ(backing(), left);
        EXPECT_EQ(readFile(disk.backingOf(out / "会议.wav")), "export");
        EXPECT_EQ(readFile(disk.backingOf(out / left.front())), "mine");
    }

    disk.letCallsGo();
    ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    library.reopen();
    EXPECT_THAT(listFolder(FileDescriptor::open(out, O_RDONLY)), ElementsAre("会议.wav"));
    EXPECT_EQ(readFile(out / "会议.wav"), "mine");
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

// Where another program has put a file in the target's place meanwhile, the user's file stays under the export's
// name, and every open names it until it can go back or the user has moved it.
TEST_F(Export, AFileThatCannotGoBackInPlaceIsKeptAndNamed) {
    replaceFile(folder / "会议.wav", "mine");
    library->paths().faults().arm(ExportFault::afterRename, [&] {
        replaceFile(folder / "会议.wav", "theirs");
        throw SimulatedFault("killed");
    });
    EXPECT_THROW(to(folder / "会议.wav").write("export", 100), SimulatedFault);
    library->paths().faults().disarm(ExportFault::afterRename);
    const auto kept = library.reopen().keptExportFiles;
    ASSERT_THAT(kept, testing::SizeIs(1));
    EXPECT_TRUE(kept.front().certain);
    EXPECT_EQ(readFile(kept.front().path), "mine");
    EXPECT_EQ(readFile(folder / "会议.wav"), "theirs");
    EXPECT_THAT(library.reopen().keptExportFiles, testing::SizeIs(1));

    std::filesystem::remove(folder / "会议.wav");
    EXPECT_THAT(library.reopen().keptExportFiles, testing::IsEmpty());
    EXPECT_THAT(files(), ElementsAre("会议.wav"));
    EXPECT_EQ(readFile(folder / "会议.wav"), "mine");
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

// A record of an earlier version names the folder alone, and either of its names may hold the user's file: they stay,
// and are named once.
TEST_F(Export, WhatAnEarlierVersionLeftStaysAndIsNamed) {
    const Uuid id = Uuid::random();
    const auto staged = fmt::format(".orvane-export-{}", id);
    replaceFile(folder / staged, "mine");
    replaceFile(folder / ExportStaging::keptNameOf(staged), "old");
    library.close();
    replaceFile(library.root() / LibraryPath(LibraryFolder::ExportLocks, id, "lock").value(), folder.path().native());
    const auto kept = library.reopen().keptExportFiles;
    EXPECT_THAT(kept, ElementsAre(KeptExportFile{folder / staged, false},
                                  KeptExportFile{folder / ExportStaging::keptNameOf(staged), false}));
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
    EXPECT_THAT(library.reopen().keptExportFiles, testing::IsEmpty());
    EXPECT_EQ(readFile(folder / staged), "mine");
}

// A record cut short as its first lines were written, before the staged file could exist, goes; what is not a record
// stays, and so does everything in the folder.
TEST_F(Export, ARecordCutShortAsItWasWrittenGoes) {
    library.close();
    const auto record = [&](const Uuid& id) {
        return library.root() / LibraryPath(LibraryFolder::ExportLocks, id, "lock").value();
    };
    const Uuid torn = Uuid::random();
    const Uuid other = Uuid::random();
    replaceFile(record(torn), fmt::format("orvane-export 2\nfolder {}\ntar", folder.path().native()));
    replaceFile(record(other), "what is this");
    replaceFile(folder / fmt::format(".orvane-export-{}", torn), "");
    library.reopen();
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), ElementsAre(fmt::format("{}.lock", other)));
    EXPECT_THAT(files(), testing::SizeIs(1));
}

// A folder whose server is lost as the export writes: what the export could not remove goes at the next open once
// the folder is back.
TEST_F(Export, WhatAnExportCouldNotRemoveGoesOnceItsFolderIsBack) {
    FailingDisk disk{library.outside("remote")};
    const auto out = disk.mount() / "out";
    makeFolders(out);
    replaceFile(out / "会议.wav", "mine");
    EXPECT_THROW(to(out / "会议.wav").deliver([&](const FileDescriptor& file) {
        file.write("part");
        disk.loseServer();
        file.write("rest");
    }),
                 std::system_error);
    disk.bringServerBack();
    EXPECT_THAT(listFolder(FileDescriptor::open(out, O_RDONLY)),
                ElementsAre(testing::StartsWith(".orvane-export-"), "会议.wav"));
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::SizeIs(1));
    library.reopen();
    EXPECT_THAT(listFolder(FileDescriptor::open(out, O_RDONLY)), ElementsAre("会议.wav"));
    EXPECT_EQ(readFile(out / "会议.wav"), "mine");
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

TEST_F(Export, AnExportUnderWayIsLeftAloneByAnotherOpenOfTheLibrary) {
    to(folder / "a").deliver([&](const FileDescriptor& file) {
        file.write("mine");
        const LocalLibrary other(library.root());
        EXPECT_THAT(files(), ElementsAre(testing::StartsWith(".orvane-export-")));
        EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::SizeIs(1));
    });
    EXPECT_EQ(readFile(folder / "a"), "mine");
    EXPECT_THAT(files(), ElementsAre("a"));
    EXPECT_THAT(library.files(LibraryFolder::ExportLocks), testing::IsEmpty());
}

} // namespace
} // namespace orvane::test
