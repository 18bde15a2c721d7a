#pragma once

#include "app/Observable.h"
#include "base/Job.h"

namespace orvane {

// Whether the sound server lets us in, which is all the permission there is.
class MicrophoneAccess : public Observable {
public:
    enum class Status { unknown, authorized, denied, unavailable };

    explicit MicrophoneAccess(ExecutorPtr executor) : executor_(std::move(executor)) {}

    // As of the last check.
    Status status() const { return status_; }
    void check();

private:
    Task<> ask();

    const ExecutorPtr executor_;
    Status status_ = Status::unknown;
    Job<> asking_;
};

} // namespace orvane
