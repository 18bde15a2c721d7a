/*
 * Lets the user choose what a capture with system audio records. choose() opens an answer and
 * waits in ask(), which connects to the sound server, lists the playing applications and shows the
 * picker. pick() or cancel() settles the answer from outside, and until then the list is refreshed
 * in the background.
 */
#include "app/capture/SourcePickerController.h"

#include "base/Job.h"
#include "base/Worker.h"

#include <set>

namespace orvane {

namespace {

constexpr Duration listingInterval = 500ms;

} // namespace

Task<SourceCaptureTarget> SourcePickerController::choose(CaptureSourceMode mode) {
    require(!selecting() && mode != CaptureSourceMode::microphone, SourceCaptureError::invalidSelection);
    // Opened before the connection is tried, so cancel() already works while ask() is still
    // preparing.
    answer_.emplace();
    // Runs on success, failure and cancellation alike, so the next choice can begin.
    const ScopeExit end([this] {
        answer_.reset();
        presented_ = false;
        notify();
    });
    try {
        co_return co_await ask(mode);
    } catch (const Cancelled&) {
        // Callers get a capture error in place of the bare cancellation.
        throw Error(SourceCaptureError::cancelled);
    } catch (const Error<SoundError>& error) {
        if (error.code() == SoundError::unavailable)
            throw; // No sound server answers: there is nothing to choose from.
        throw Error(SourceCaptureError::unavailable, error.number(), error.detail());
    }
}

Task<SourceCaptureTarget> SourcePickerController::ask(CaptureSourceMode mode) {
    const auto server = co_await runOnOwnThread(SoundServer::connect);
    std::optional<std::string> deviceID;
    if (mode == CaptureSourceMode::both) {
        const auto microphone = co_await runOnOwnThread([&] { return findMicrophone(*server); });
        require(microphone.has_value(), SourceCaptureError::unavailable);
        deviceID = microphone->id;
    }
    // The first listing is complete before the picker appears. A cancel that came meanwhile has
    // settled the answer, and the picker then stays hidden.
    co_await listApplications(server);
    set(presented_, !answer_->isSettled());

    const auto following = spawnLogged((co_await CurrentContext()).executor, followApplications(server));
    const ScopeExit stopFollowing([&] { following.cancel(); });
    auto application = co_await answer_->cancellable();
    // No application means the whole system. The device ID is set only when the microphone is
    // recorded too.
    const CaptureSourceSelection selection(mode, Uuid::random(), application ? "所选应用音频" : "系统多应用范围",
                                           deviceID);
    co_return SourceCaptureTarget{selection, std::move(application)};
}

Task<> SourcePickerController::listApplications(std::shared_ptr<SoundServer> server) {
    // The set lists an application with several playbacks once and keeps the order stable.
    std::set<SoundApplication> playing;
    for (auto& playback : co_await runOnOwnThread([&] { return playbacks(*server); }))
        playing.insert(std::move(playback.application));
    // Keeps a cancelled listing from changing the list afterwards.
    co_await checkCancelled();
    set(applications_, std::vector(playing.begin(), playing.end()));
}

Task<> SourcePickerController::followApplications(std::shared_ptr<SoundServer> server) {
    // Ends only by cancellation or an error.
    while (true) {
        co_await sleepFor(listingInterval);
        co_await listApplications(server);
    }
}

void SourcePickerController::pick(std::optional<SoundApplication> application) {
    if (isPresented())
        answer_->resolve(std::move(application));
}

void SourcePickerController::cancel() {
    if (answer_)
        answer_->reject(std::make_exception_ptr(Cancelled()));
}

} // namespace orvane
