/*
 * Answers each selection change by dropping the previous audio and waveform and, where the new
 * recording may be loaded, starting one job for each. Both jobs read the library on threads of
 * their own and change state back on the executor. clear() cancels them and makes the player draw
 * a new token, so it must run before generation() is read for the next load. A failed audio read
 * also ends the waveform.
 */
#include "app/playback/SelectionAudio.h"

#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/ProgressGate.h"
#include "app/playback/PlaybackController.h"
#include "local/library/LocalLibrary.h"

namespace orvane {

SelectionAudio::SelectionAudio(const AppContext& context, PlaybackController& playback)
    : context_(context), playback_(playback) {
    connect(&context_.browser, &LibraryBrowser::selectionChanged, this, &SelectionAudio::prepareSelection);
}

void SelectionAudio::clear() {
    audioJob_.cancel();
    waveformJob_.cancel();
    audioLoading_ = waveformLoading_ = false;
    waveformProgress_.reset();
    waveform_.reset();
    playback_.clear();
    notify();
}

void SelectionAudio::prepareSelection() {
    clear();
    const auto& facts = context_.activity.facts();
    if (facts.captureBusy || facts.showDeleted || !facts.selectedAudioUsable)
        return;
    const auto item = context_.browser.selectedItem();
    audioLoading_ = waveformLoading_ = true;
    waveformJob_ = spawnLogged(context_.executor, loadWaveform(item->id()));
    audioJob_ = spawnLogged(context_.executor, loadAudio(item->local, playback_.generation()));
}

Task<> SelectionAudio::loadAudio(LocalRecording recording, Uuid playerToken) {
    co_await checkCancelled();
    auto audio = co_await attempt(runOnOwnThread([&, library = context_.session.library()](std::stop_token stop) {
        return library->playbackAudio(recording.id, stop);
    }));
    // attempt() holds a failure as a value, so a job cancelled by a newer selection leaves here
    // before it can report one.
    co_await checkCancelled();
    if (!audio) {
        // The cancelled job no longer resets its own loading state, so fail() does that through
        // endWaveform().
        waveformJob_.cancel();
        set(audioLoading_, false);
        co_return fail(exceptionOf(audio.error()));
    }
    // A failure inside the player appears as its own errorMessage(), not as a notice from here.
    co_await playback_.load(std::move(*audio), recording, playerToken);
    co_await checkCancelled();
    set(audioLoading_, false);
}

Task<> SelectionAudio::loadWaveform(Uuid id) {
    co_await checkCancelled();
    ProgressGate progress(context_.executor, [this, stop = co_await currentStopToken()](double fraction) {
        // A report delivered after cancellation would show the old recording's progress on the new
        // selection.
        if (!stop.stop_requested())
            set(waveformProgress_, fraction);
    });
    auto waveform = co_await attempt(runOnOwnThread([&, library = context_.session.library()](std::stop_token stop) {
        return library->waveform(id, stop, [&](double fraction) { progress.report(fraction); });
    }));
    co_await checkCancelled();
    if (!waveform)
        co_return fail(exceptionOf(waveform.error()));
    // Assigned without set(), because endWaveform() notifies once for the waveform and the ended
    // loading together.
    waveform_ = std::move(*waveform);
    endWaveform();
}

void SelectionAudio::endWaveform() {
    waveformLoading_ = false;
    waveformProgress_.reset();
    notify();
}

void SelectionAudio::fail(const std::exception& error) {
    endWaveform();
    // A library that could not be read as a whole says nothing of this recording's audio.
    const auto cause = libraryCauseTextOf(error);
    context_.notice.show(cause ? "未能读取音频，" + *cause + "，文件未修改" : "音频缺失、已变更或无法读取，文件未修改");
}

} // namespace orvane
