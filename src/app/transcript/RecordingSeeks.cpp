/*
 * Starts playback of the selected recording at a given time or at a sentence whose place must
 * first be worked out from the library. Both ways pass canSeek() and cancel any resolution still
 * running, so the latest request wins. A resolution runs on its own thread and is then checked
 * against the player generation and the selection noted when it was requested.
 */
#include "app/transcript/RecordingSeeks.h"

#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/playback/PlaybackController.h"
#include "local/live/RealtimeSeekResolution.h"

namespace orvane {

RecordingSeeks::RecordingSeeks(const AppContext& context, PlaybackController& playback)
    : context_(context), playback_(playback) {}

bool RecordingSeeks::canSeek(Uuid recordingID) const {
    // Being selected is not enough: the player may still hold another recording, and a seek would
    // then move the wrong audio.
    return context_.browser.selectedID() == recordingID && playback_.available() &&
           playback_.snapshot().recordingID == recordingID;
}

void RecordingSeeks::playFrom(Uuid recordingID, double seconds) {
    if (!canSeek(recordingID))
        return;
    resolving_.cancel();
    playback_.seek(seconds, true);
}

void RecordingSeeks::seekRealtime(const RealtimeSentence& sentence, const RealtimeDocument& document) {
    // Captures copies, because the resolver runs after this call has returned and the caller's
    // references may have ended.
    const auto resolve = [sentence, document](const LocalLibrary& library, const std::stop_token& stop) {
        return resolveRealtimeSeek(library, sentence, document, stop);
    };
    playResolved(document.origin.captureSessionID, resolve, "音频或转写已变化，无法定位到这句话");
}

void RecordingSeeks::playResolved(Uuid recordingID, Resolver resolve, std::string failure) {
    if (!canSeek(recordingID))
        return;
    resolving_.cancel();
    resolving_ = spawnLogged(
        context_.executor, resolveAndPlay(recordingID, std::move(resolve), std::move(failure), playback_.generation()));
}

Task<> RecordingSeeks::resolveAndPlay(Uuid recordingID, Resolver resolve, std::string failure, Uuid playerToken) {
    // The library handle is captured by value, so the worker keeps it for as long as it resolves.
    auto range = co_await attempt(runOnOwnThread(
        [&, library = context_.session.library()](std::stop_token stop) { return resolve(*library, stop); }));
    co_await checkCancelled();
    // Checked before the failure is reported, so no notice appears about a recording the user has
    // already left.
    if (playback_.generation() != playerToken || context_.browser.selectedID() != recordingID)
        co_return;
    if (!range)
        co_return context_.notice.show(std::move(failure));
    // The token goes along with the range, tying the seek to the player generation it was resolved
    // for.
    co_await shielded(playback_.seekTrusted(std::move(*range), playerToken, true));
}

} // namespace orvane
