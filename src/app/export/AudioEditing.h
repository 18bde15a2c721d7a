#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "base/Uuid.h"

namespace orvane {

class PlaybackController;

enum class Boundary { start, end };

// The editor: one span of the selected recording, heard through the shared player and saved as a new recording.
// The recording itself never changes. The editor closes when the selection moves. Times are in seconds.
class AudioEditing : public Observable {
public:
    AudioEditing(const AppContext& context, PlaybackController& playback);

    // Does nothing unless canEditAudio().
    void open();
    // Also stops a save.
    void close();
    bool isOpen() const { return sourceID_.has_value(); }
    // The player has the recording.
    bool ready() const;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { set(title_, std::move(title)); }

    double duration() const { return duration_; }
    double time(Boundary boundary) const { return boundary == Boundary::start ? start_ : end_; }
    // Moves one boundary, no further than the recording and the other boundary allow.
    void change(Boundary boundary, double time);
    bool keepsEverything() const { return start_ == 0 && end_ == duration_; }
    void reset();
    void togglePreview();

    bool canSave() const;
    // Closes the editor and selects the copy, or leaves an issue().
    void save();
    void stopSaving() { job_.cancel(); }
    // From 0 to 1 while a save runs.
    std::optional<double> saveFraction() const { return saveFraction_; }
    const std::optional<std::string>& issue() const { return issue_; }

private:
    Task<> runSave(Uuid id, ScopeExit mutating);
    Task<Uuid> saveAudioCopy(Uuid id, double start, double end, std::string title);

    const AppContext context_;
    PlaybackController& playback_;
    std::optional<Uuid> sourceID_;
    std::string title_;
    double duration_ = 0;
    double start_ = 0;
    double end_ = 0;
    std::optional<double> saveFraction_;
    // Why the recording cannot be saved as a copy at all.
    std::optional<std::string> formatIssue_;
    std::optional<std::string> issue_;
    Job<> job_;
};

} // namespace orvane
