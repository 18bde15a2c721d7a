/*
 * Cuts one span out of the selected recording and saves it as a new recording. open() takes the
 * identity, title and length from the selection, change() moves the boundaries, and
 * togglePreview() plays the span through the shared player. save() renders the span and imports it
 * into the library on threads of their own, then closes the editor and shows the copy. A save is
 * bound to the player generation that it began with, and selecting another recording closes the
 * editor, which also stops a save.
 */
#include "app/export/AudioEditing.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/ProgressGate.h"
#include "app/playback/PlaybackController.h"
#include "base/Text.h"
#include "core/library/RecordingTitle.h"
#include "local/library/LocalLibrary.h"
#include "local/playback/EditedAudio.h"
#include "local/playback/PlaybackEngine.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

constexpr double shortestSpan = 0.1;
constexpr std::size_t keptTitleCharacters = 490;

std::string saveFailureLabel(const std::exception& error) {
    if (isCancelled(error))
        return "已停止保存，原录音未修改。";
    if (const auto cause = libraryCauseTextOf(error))
        return *cause + "，未能保存副本。原录音未修改。";
    return "未能保存副本，请检查音频和可用空间。原录音未修改。";
}

// Said as the editor opens, before any work that could not be saved.
std::optional<std::string> formatIssue(const LocalRecording& recording) {
    if (!recording.metadata)
        return std::nullopt;
    const auto& audio = *recording.metadata;
    const auto refusal = editRefusal(audio);
    if (refusal == EditRefusal::channels)
        return fmt::format("这条录音有 {} 个声道，只能剪辑单声道或立体声的录音。", audio.channelCount());
    if (refusal == EditRefusal::sampleRate)
        return fmt::format("这条录音的采样率为 {} Hz，只能剪辑 8 至 192 kHz 的录音。", audio.sampleRate());
    return std::nullopt;
}

} // namespace

AudioEditing::AudioEditing(const AppContext& context, PlaybackController& playback)
    : context_(context), playback_(playback) {
    connect(&context_.browser, &LibraryBrowser::selectionChanged, this, [this] {
        if (context_.browser.selectedID() != sourceID_)
            close();
    });
}

void AudioEditing::open() {
    const auto item = context_.browser.selectedItem();
    if (!item || !canEditAudio(context_.activity.facts()))
        return;
    sourceID_ = item->id();
    // The cut comes before the suffix is added, so a long title loses its own end and not the
    // suffix: 600 characters become 490, and 495 with the five of the suffix.
    title_ = fmt::format("{} · 剪辑", text::prefix(item->recording.title, keptTitleCharacters));
    duration_ = item->recording.duration;
    formatIssue_ = formatIssue(item->local);
    issue_ = formatIssue_;
    context_.activity.setFlag(&ActivityFacts::editingAudio, true);
    reset();
}

void AudioEditing::close() {
    if (!isOpen())
        return;
    // The player is shared and may have gone on to another recording, whose playback must not be
    // stopped from here.
    if (playback_.snapshot().recordingID == sourceID_)
        playback_.stopPreview();
    stopSaving();
    context_.activity.setFlag(&ActivityFacts::editingAudio, false);
    set(sourceID_, std::nullopt);
}

bool AudioEditing::ready() const {
    return isOpen() && playback_.available() && playback_.snapshot().recordingID == sourceID_ && duration_ > 0;
}

void AudioEditing::change(Boundary boundary, double time) {
    if (!std::isfinite(time))
        return;
    if (playback_.snapshot().status == PlaybackStatus::playing)
        playback_.stopPreview();
    // The boundaries stay this far apart. With a span from 2 to 5 s, a start dragged to 7 s stops
    // at 4.9 s. A recording of 0.05 s takes its whole length as the gap, so neither boundary can
    // move.
    const double gap = std::min(duration_, shortestSpan);
    if (boundary == Boundary::start)
        start_ = std::max(std::min(time, end_ - gap), 0.0);
    else
        end_ = std::min(std::max(time, start_ + gap), duration_);
    // Also when nothing moved: a field must take back what was typed.
    notify();
}

void AudioEditing::reset() {
    playback_.stopPreview();
    start_ = 0;
    end_ = duration_;
    notify();
}

void AudioEditing::togglePreview() {
    if (playback_.snapshot().status == PlaybackStatus::playing)
        playback_.stopPreview();
    else
        playback_.preview(start_, std::min(playback_.snapshot().duration, end_));
}

bool AudioEditing::canSave() const {
    return ready() && !formatIssue_ && !saveFraction_ && !playback_.enhancementProgress() &&
           RecordingTitle::accept(title_) && end_ > start_ && canMutateSelection(context_.activity.facts());
}

void AudioEditing::save() {
    if (!canSave())
        return;
    playback_.stopPreview();
    issue_.reset();
    set(saveFraction_, 0.0);
    // The hold on isMutating is taken here and handed to the coroutine, which releases it whether
    // the save worked or not. saveFraction_ is already set, so canSave() refuses a second save.
    job_ = spawnLogged(context_.executor, runSave(*sourceID_, context_.activity.hold(&ActivityFacts::isMutating)));
}

Task<> AudioEditing::runSave(Uuid id, ScopeExit mutating) {
    try {
        const Uuid copy = co_await saveAudioCopy(id, start_, end_, title_);
        // The copy exists, so a stop that comes now is too late; and closing is itself one.
        close();
        co_await shielded(context_.browser.reveal(copy, DetailTab::transcript));
    } catch (const std::exception& error) {
        issue_ = saveFailureLabel(error);
    }
    // The hold goes before the fraction is cleared, so that it no longer stands in the way of
    // canSave() when observers hear of the change.
    mutating.reset();
    set(saveFraction_, std::nullopt);
}

Task<Uuid> AudioEditing::saveAudioCopy(Uuid id, double start, double end, std::string title) {
    // Taken before the first wait, as the player may load something else while the span is
    // rendered; the check before the import compares against it.
    const Uuid playerToken = playback_.generation();
    const bool enhance = playback_.enhanced();
    const auto source = co_await playback_.engine().editSource(playerToken);
    ProgressGate progress(context_.executor, [this](double fraction) { set(saveFraction_, fraction); });
    const auto edit = co_await runOnOwnThread([&](std::stop_token stop) {
        return source.render(start, end, enhance, stop, [&](double fraction) { progress.report(fraction); });
    });
    // A stop that came as the rendering finished is honoured here, before anything is added to the
    // library.
    throwIfCancelled(co_await currentStopToken());
    require(context_.browser.selectedID() == id && playback_.generation() == playerToken,
            LocalLibraryError::changedAudio);
    co_return co_await runOnOwnThread([&, library = context_.session.library()](std::stop_token stop) {
        return importEdit(*library, *edit, id, title, stop).id;
    });
}

} // namespace orvane
