#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "core/playback/PlaybackSession.h"
#include "ui/kit/Button.h"
#include "ui/speakers/SpeakerViewContext.h"

namespace orvane {

// The clip previews of one screen or sheet: at most one of them is the active one, the one started last. A preview
// plays only when the player still holds the very audio that the analysis was made from, and the analysis on show
// is still the clip's. The preview stops when its owner goes.
class ClipPreview : public Observable {
    Q_OBJECT

public:
    explicit ClipPreview(const SpeakerViewContext& context, QObject* owner);
    ~ClipPreview() override;

    const std::optional<Uuid>& active() const { return active_; }
    // The player holds the clip's recording, and the clip is not empty.
    bool enabled(const SpeakerAnalysisToken& token, double start, double end) const;
    bool playing(const Uuid& id) const;
    // Stops the clip that plays, or starts this one.
    void toggle(const Uuid& id, const SpeakerAnalysisToken& token, double start, double end);
    // Stops whatever preview of these plays.
    void stop();

private:
    static Task<> start(QPointer<ClipPreview> self, Uuid id, SpeakerAnalysisToken token, double start, double end);
    void setActive(std::optional<Uuid> id) { set(active_, std::move(id)); }
    void follow();

    SpeakerViewContext context_;
    std::optional<Uuid> active_;
    PlaybackStatus lastStatus_;
    Job<> request_;
};

// The round play and stop button of one clip.
class PreviewButton : public IconButton {
public:
    PreviewButton(ClipPreview& preview, Uuid id);

    void setClip(const SpeakerAnalysisToken& token, double start, double end);

private:
    void refresh();

    ClipPreview& preview_;
    const Uuid id_;
    std::optional<SpeakerAnalysisToken> token_;
    double start_ = 0;
    double end_ = 0;
};

inline constexpr Tone previewGlyph = tone::accent;
inline constexpr Tone previewFill = tone::highlight;

} // namespace orvane
