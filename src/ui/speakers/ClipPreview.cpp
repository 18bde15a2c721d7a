/*
 * Plays clips of the loaded recording through the shared playback controller and keeps the clip
 * buttons in step with it. A press goes to `toggle`, which marks the clip active at once and
 * spawns `start`; that waits for the engine to confirm the audio before it asks for playback.
 * Changes of the player come back through `follow`, which drops the active clip when playback ends
 * and notifies the buttons, and these read their look from the state again.
 */
#include "ui/speakers/ClipPreview.h"

#include "app/playback/PlaybackController.h"
#include "local/playback/PlaybackEngine.h"

#include <QPointer>

namespace orvane {

ClipPreview::ClipPreview(const SpeakerViewContext& context, QObject* owner)
    : context_(context), lastStatus_(context.playback.snapshot().status) {
    setParent(owner);
    context_.playback.onChange(this, [this] { follow(); });
}

ClipPreview::~ClipPreview() {
    // The view that played it is going.
    request_.cancel();
    if (active_)
        context_.playback.stopPreview();
}

bool ClipPreview::enabled(const SpeakerAnalysisToken& token, double start, double end) const {
    return context_.playback.available() && context_.playback.snapshot().recordingID == token.source.recordingID &&
           start < end;
}

bool ClipPreview::playing(const Uuid& id) const {
    return active_ == id && context_.playback.snapshot().status == PlaybackStatus::playing;
}

void ClipPreview::toggle(const Uuid& id, const SpeakerAnalysisToken& token, double start, double end) {
    // A check still waiting for an earlier click must not start its clip after this one.
    request_.cancel();
    if (playing(id)) {
        context_.playback.stopPreview();
        setActive(std::nullopt);
        return;
    }
    setActive(id);
    request_ = spawnLogged(context_.app.executor, ClipPreview::start(this, id, token, start, end));
}

void ClipPreview::stop() {
    if (!active_)
        return;
    request_.cancel();
    context_.playback.stopPreview();
    setActive(std::nullopt);
}

// The coroutine can outlive the preview, hence the static method, the arguments by value and the
// test of `self` after the wait. The answer is dropped if the player's generation moved meanwhile
// or another clip became active.
Task<> ClipPreview::start(QPointer<ClipPreview> self, Uuid id, SpeakerAnalysisToken token, double start, double end) {
    PlaybackController& playback = self->context_.playback;
    const Uuid clicked = playback.generation();
    const Uuid asked = playback.generation();
    const bool current = co_await playback.engine().loadedSourceIsCurrent(token.source, asked);
    co_await checkCancelled();
    if (!self || !current || playback.generation() != asked || playback.generation() != clicked || self->active_ != id)
        co_return;
    const auto& shown = self->context_.speaker.snapshot();
    if (!shown || shown->token != token || playback.snapshot().recordingID != token.source.recordingID)
        co_return;
    // A clip from 58 to 63 in a recording of 60 seconds plays from 58 to 60.
    playback.preview(start, std::min(end, playback.snapshot().duration));
}

void ClipPreview::follow() {
    const PlaybackStatus status = context_.playback.snapshot().status;
    // Only a change of status clears the clip: notices that repeat a paused status leave one that
    // still waits for its check active.
    if (status != lastStatus_ && status != PlaybackStatus::playing)
        setActive(std::nullopt);
    lastStatus_ = status;
    notify();
}

PreviewButton::PreviewButton(ClipPreview& preview, Uuid id)
    : IconButton(
          "play.fill", "试听选段",
          [this] {
              if (token_)
                  preview_.toggle(id_, *token_, start_, end_);
          },
          28, 11),
      preview_(preview),
      id_(id) {
    filled(previewFill);
    tone(previewGlyph);
    preview.onChange(this, [this] { refresh(); });
    refresh();
}

void PreviewButton::setClip(const SpeakerAnalysisToken& token, double start, double end) {
    token_ = token;
    start_ = start;
    end_ = end;
    refresh();
}

void PreviewButton::refresh() {
    const bool playing = preview_.playing(id_);
    setName(playing ? "停止试听" : "试听选段");
    symbol(playing ? "stop.fill" : "play.fill");
    // Without a clip from `setClip` there is no token, and the button stays disabled.
    setEnabled(token_ && preview_.enabled(*token_, start_, end_));
}

} // namespace orvane
