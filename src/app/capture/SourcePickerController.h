#pragma once

#include "app/Observable.h"
#include "base/Future.h"
#include "local/capture/SourceCaptureTarget.h"

namespace orvane {

// Asks the user whose sound to record: one program's, or the whole system's. A dialog shows it while isPresented().
class SourcePickerController : public Observable {
public:
    // Waits for the answer, without a time limit. Fails with SoundError::unavailable where no sound server answers,
    // and otherwise with SourceCaptureError: cancelled when the user or the caller backs out; unavailable without
    // the microphone that `mode` needs; invalidSelection for the microphone alone, or while another choice runs.
    Task<SourceCaptureTarget> choose(CaptureSourceMode mode);

    bool selecting() const { return answer_.has_value(); }
    bool isPresented() const { return selecting() && presented_; }
    // Those that have sound open now, by name. The list follows them while it is presented.
    const std::vector<SoundApplication>& applications() const { return applications_; }

    // Without an `application`, the whole system.
    void pick(std::optional<SoundApplication> application);
    void cancel();

private:
    Task<SourceCaptureTarget> ask(CaptureSourceMode mode);
    Task<> listApplications(std::shared_ptr<SoundServer> server);
    Task<> followApplications(std::shared_ptr<SoundServer> server);

    std::optional<Future<std::optional<SoundApplication>>> answer_;
    bool presented_ = false;
    std::vector<SoundApplication> applications_;
};

} // namespace orvane
