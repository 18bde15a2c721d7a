#pragma once

#include "core/speakers/SpeakerToolkit.h"
#include "platform/process/ChildProcess.h"

#include <csignal>
#include <functional>
#include <span>
#include <stop_token>

namespace orvane {

class SpeakerModelLease;

// One run of the diarization toolkit, in a child process that is killed the moment `stop` says so: the toolkit
// itself cannot be stopped. Fails with Cancelled, with the SpeakerError that the child reports, with invalidModel
// when the toolkit cannot load the model, or with unavailable when the child dies. Not thread-safe.
class SpeakerToolkitProcess {
public:
    using Progress = std::function<void(int done, int total)>;

    // `threshold` is the clustering distance.
    SpeakerToolkitProcess(const SpeakerModelLease& lease, float threshold, const std::stop_token& stop);

    // 16 kHz mono samples, in order.
    void push(std::span<const float> samples);
    // Waits for the answer, reporting the toolkit's progress meanwhile.
    SpeakerSDKOutput finish(const Progress& progress);

private:
    struct Kill {
        ChildProcess* child;
        void operator()() const { child->signal(SIGKILL); }
    };

    // Turns a failure of the pipe into the reason for it.
    [[noreturn]] void fail();

    std::stop_token stop_;
    ChildProcess child_;
    std::stop_callback<Kill> kill_;
};

} // namespace orvane
