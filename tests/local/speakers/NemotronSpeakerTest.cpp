/*
 * Runs the Nemotron speaker adapter against fake builds of its C library, and checks on its own
 * the step that turns the library's records into segments. The fixture makes a recording of two
 * voices and a small model file, and most tests pass both to the static entry point with a library
 * of their choice. Environment variables change what the fake answers, so they are set only around
 * the run that needs them. Refusals come in two kinds: invalidModel for a library that cannot be
 * used, and invalidOutput for one that runs but returns records that cannot be accepted.
 */
#include "core/speakers/SpeakerError.h"
#include "local/speakers/NemotronSpeakerAdapter.h"
#include "local/speakers/SpeakerModelStore.h"
#include "support/base/Testing.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"

#include <cstdlib>

namespace orvane::test {
namespace {

using enum SpeakerError;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

const Path bin = ORVANE_BIN_DIR;

Path fakeLibrary(std::string_view variant) {
    return (bin / ".." / "lib" / fmt::format("fake-nemo-{}", variant) / "libnemo_speech_asr_c.so.1").lexically_normal();
}

// Sets an environment variable for the life of the object.
struct Setting {
    // The object keeps the pointer and not the text, so the name must outlive it, as a literal
    // does.
    Setting(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~Setting() { unsetenv(name); }
    const char* name;
};

struct Nemotron : testing::Test {
    SpeakerRecordingResult process(const Path& runtime) {
        return NemotronSpeakerAdapter::process(*store->audio(recording), model, runtime, {}, {});
    }

    // The order of these members matters: the store and the recording are made from the library,
    // and the model file is written into the folder, so each has to be declared after what it
    // uses.
    TestLibrary library;
    std::shared_ptr<SpeakerStore> store = std::make_shared<SpeakerStore>(library.shared());
    const Uuid recording = library.add("会议", conversation({{300, 8}, {0, 1}, {1200, 8}})).id;
    TemporaryFolder folder;
    const Path model = [&] {
        replaceFile(folder / "model.gguf", "weights");
        return folder / "model.gguf";
    }();
};

TEST_F(Nemotron, TheLibraryGivesLabelledSegmentsAndNoVoiceprints) {
    std::vector<SpeakerAnalysisProgress::Step> steps;
    const auto result =
        NemotronSpeakerAdapter::process(*store->audio(recording), model, fakeLibrary("whole"),
                                        [&](SpeakerAnalysisProgress progress) { steps.push_back(progress.step); }, {});
    // The recording is 8 s of one voice, 1 s of silence and 8 s of the other, so at 16,000 frames
    // a second the turns are 0 to 128,000 and 144,000 to 272,000.
    EXPECT_THAT(result.segments(), ElementsAre(SpeakerSegment{"nvidia-1", 0, 8 * 16'000},
                                               SpeakerSegment{"nvidia-2", 9 * 16'000, 17 * 16'000}));
    EXPECT_THAT(result.embeddings(), IsEmpty());
    EXPECT_EQ(steps.back(), SpeakerAnalysisProgress::Step::grouping);
}

TEST_F(Nemotron, TheLibraryIsFoundOnlyInTheBundlesLibraryFolder) {
    EXPECT_EQ(NemotronSpeakerAdapter::runtimeIn(folder.path()), std::nullopt);
    makeFolders(folder / "lib/orvane");
    std::filesystem::copy_file(fakeLibrary("whole"), folder / "lib/orvane/libnemo_speech_asr_c.so.1");
    EXPECT_EQ(NemotronSpeakerAdapter::runtimeIn(folder.path()), folder / "lib/orvane/libnemo_speech_asr_c.so.1");
}

TEST_F(Nemotron, ALibraryThatCannotServeIsRefused) {
    EXPECT_ERROR(invalidModel, process(fakeLibrary("partial")));
    EXPECT_ERROR(invalidModel, process(folder / "absent.so"));
    {
        // The block ends this setting before the next case, which would otherwise run with it as
        // well and be refused for the wrong reason.
        const Setting four("ORVANE_FAKE_NEMO_SPEAKERS", "4");
        EXPECT_ERROR(invalidModel, process(fakeLibrary("whole")));
    }
    const Setting outside("ORVANE_FAKE_NEMO_EXTRA", "1 2 9");
    EXPECT_ERROR(invalidOutput, process(fakeLibrary("whole")));

    NemotronSpeakerAdapter adapter(
        std::make_shared<SpeakerModelStore>(folder / "NemotronModels", SpeakerModelManifest::nemotron()),
        fakeLibrary("whole"));
    // Analysing a window before prepare has succeeded gives invalidModel. The store's folder holds
    // no model, so prepare itself fails with modelMissing.
    EXPECT_ERROR(invalidModel, adapter.analyze(SpeakerWindow(0, std::vector<float>(16'000), true), {}));
    EXPECT_ERROR(modelMissing, adapter.prepare(*store->audio(recording), {}, {}));
}

TEST(NemotronOutput, SegmentsMustLieInTheAudioWithinOneStep) {
    constexpr std::int64_t minute = 960'000;
    struct Case {
        orvane_diar_segment record;
        std::optional<SpeakerSegment> segment;
    };
    // The audio ends at 60 s, or 960,000 frames. An end at 60.08 s is accepted and cut back to
    // 960,000, while 60.09 s is refused, as is a segment that starts at the very end. Speaker 8 is
    // accepted, and 0 and 9 are not.
    for (const auto& [record, segment] : std::initializer_list<Case>{
             {{59.0, 60.08, 8}, SpeakerSegment{"nvidia-8", 944'000, minute}},
             {{59.0, 60.09, 1}, std::nullopt},
             {{60.0, 60.05, 1}, std::nullopt},
             {{1.0, 2.0, 0}, std::nullopt},
             {{1.0, 2.0, 9}, std::nullopt},
         }) {
        if (segment)
            EXPECT_THAT(NemotronSpeakerOutput::validated({&record, 1}, minute).segments(), ElementsAre(*segment));
        else
            EXPECT_ERROR(invalidOutput, NemotronSpeakerOutput::validated({&record, 1}, minute));
    }
    std::size_t count = 0;
    EXPECT_EQ(orvane_diar_segments(nullptr, nullptr, 0, &count), -1);
}

} // namespace
} // namespace orvane::test
