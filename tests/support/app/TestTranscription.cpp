/*
 * Sets up transcription for app tests: provider settings saved through the real settings model, a
 * long sound, an engine whose progress the test steers, and a lock on the library at a chosen
 * moment. ScriptedLocalModels makes engines that refer back to it, so its gate and report reach
 * the chunk in work.
 */
#include "support/app/TestTranscription.h"

#include "local/library/LocalLibrary.h"
#include "local/post/PostJournalFault.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

class ScriptedEngine final : public LocalPostRecognizing {
public:
    // Keeps a reference, so the script must outlive each engine it makes.
    explicit ScriptedEngine(ScriptedLocalModels& script) : script_(script) {}

    // The progress callback is handed to the script before the wait at the gate, so a test can
    // report on a chunk that is still held. The text then spans the whole chunk, from its start to
    // its end.
    Task<PostChunkText> transcribe(std::string wav, PostSendingChunk chunk, Progress progress) override {
        EXPECT_EQ(PCM16WAV::frames(wav), chunk.audio.frameCount);
        script_.report = std::move(progress);
        co_await script_.gate.cancellable();
        co_return chunkText(chunk.origin(), {{"本机正文。", chunk.span().startSeconds(), chunk.span().endSeconds()}});
    }

private:
    ScriptedLocalModels& script_;
};

} // namespace

void configureTranscription(TestApp& app, const ProviderFields& fields, const std::string& key) {
    app->settings.configure(fields.purpose);
    app->settings.update([&](ProviderDraft& draft) { draft.fields = fields; });
    if (fields.needsKey())
        app->settings.setEditingSecret(key);
    const auto saved = app->settings.save();
    // Saving has to settle and the providers have to be idle before the result counts; a save that
    // settles with false throws as well.
    if (!waitUntil([&] { return saved.isSettled() && !app->providers.isBusy(); }) || !saved.get())
        throw std::runtime_error("the provider settings were not saved");
}

const Sound& longMeeting() {
    // No whole number of its periods fits a chunk, so a frame lost at a cut shows.
    static const Sound sound = tone(441.37, 400, {PCM16WAV::sampleRate, 1});
    return sound;
}

Task<bool> ScriptedLocalModels::isReady(LocalPostModel model) {
    // A model that is named is ready when the test listed it in models. Without a name, readiness
    // hangs on systemIssue being empty.
    co_return model.model ? models.contains(*model.model) : !systemIssue;
}

std::shared_ptr<LocalPostRecognizing> ScriptedLocalModels::makeEngine(const LocalPostModel& model,
                                                                      std::vector<SpeakerTurn> turns) {
    lastModel = model;
    lastTurns = std::move(turns);
    return std::make_shared<ScriptedEngine>(*this);
}

HoldBeforeSecondClaim::HoldBeforeSecondClaim(TestApp& app) : library_(app->session.library()) {
    // The count is shared by pointer, so copies of the callback count together. The first prepared
    // chunk passes, the second takes the lock, and later ones pass again.
    library_->faults().arm(PostJournalFault::afterPrepared, [this, prepared = std::make_shared<int>()] {
        if (++*prepared != 2)
            return;
        const auto root = library_->paths().root();
        auto holder = std::make_shared<SQLiteDatabase>(root / "library.sqlite", SQLiteDatabase::Access::readWrite);
        // The lock is taken inside the callback, before the thread starts, so it already stands
        // when the job goes on to its claim.
        holder->execute("BEGIN EXCLUSIVE");
        // The only chunk whose audio waits in the folder is the one about to be claimed.
        release_ = std::jthread([holder, audio = root / "PostAudio"] {
            while (!std::filesystem::is_empty(audio))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Nothing was written under the lock, so the rollback merely releases it.
            holder->execute("ROLLBACK");
        });
    });
}

HoldBeforeSecondClaim::~HoldBeforeSecondClaim() {
    // The callback captures this, so it is disarmed before the members go.
    library_->faults().disarm(PostJournalFault::afterPrepared);
}

} // namespace orvane::test
