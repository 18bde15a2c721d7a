/*
 * Publishes sealed chunks of a running recording as a JSON window that a socket can serve.
 * submit() queues a chunk, the worker mirrors it and swaps in a new document, and stop() withdraws
 * the grant before it removes the files. Each start() draws a fresh token, so work queued under an
 * earlier grant is recognised as outdated even for the same session. The mutex guards the grant,
 * the document and the pending count, and is not held during folder work.
 */
#include "agent_share/live/LiveAudioFeed.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/live/LiveTranscriptHost.h"
#include "base/Json.h"
#include "base/Log.h"

#include <algorithm>
#include <condition_variable>

namespace orvane {

namespace {

constexpr int pendingChunkLimit = 3;
constexpr auto abandonedCheckInterval = 1s;

} // namespace

void LiveAudioFeed::start(const Uuid& session, const Path& sharedDirectory) {
    stop();
    clear(sharedDirectory);
    const std::scoped_lock lock(mutex_);
    grant_ = Grant{session, Uuid::random(), sharedDirectory};
    // A window without parts gives readers a sound document before the first chunk, whose own
    // title, rate and channels then replace these.
    bytes_ = encodeJsonInOrder(AudioWindow{session, "本场录音", 48'000, 1, {}, true});
}

void LiveAudioFeed::stop() {
    std::unique_lock lock(mutex_);
    if (grant_)
        pendingCleanup_ = grant_->directory;
    grant_.reset();
    bytes_.reset();
    // Outlives the grant: if clear() throws, the directory stays here and the next stop() tries it
    // again.
    const auto directory = pendingCleanup_;
    if (!directory)
        return;
    // submit() and bytes() need this mutex, so it is not held through the wait for the folder's
    // lock.
    lock.unlock();
    clear(*directory, AudioStore::momentaryWait);
    lock.lock();
    if (pendingCleanup_ == directory)
        pendingCleanup_.reset();
}

void LiveAudioFeed::clear(const Path& sharedDirectory, std::chrono::milliseconds patience) {
    AudioStore(sharedDirectory, patience).removeIf(audioNames::isLive);
}

void LiveAudioFeed::removeAbandoned(const Path& sharedDirectory, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    do {
        bestEffort("sharing", [&] {
            ifNoApplicationRuns(sharedDirectory, [&] {
                // Looks first, because constructing the store would create the folder and wait for
                // its lock without a limit.
                if (!AudioStore::holdsAny(sharedDirectory, audioNames::isLive))
                    return;
                // An application whose lock file was replaced still runs: it serves its live audio on its socket,
                // which it opens before the audio is made, and the audio is made under the folder's lock.
                const AudioStore store(sharedDirectory);
                if (!LiveSocket::isServed(sharedDirectory, LiveSocket::audioName))
                    store.removeIf(audioNames::isLive);
            });
        });
        std::unique_lock lock(mutex);
        // The predicate is always false, so only the timeout or a stop request ends the wait.
        wake.wait_for(lock, stop, abandonedCheckInterval, [] { return false; });
    } while (!stop.stop_requested());
}

void LiveAudioFeed::submit(LiveAudioChunk chunk) {
    const std::scoped_lock lock(mutex_);
    if (!grant_ || grant_->session != chunk.session || pendingChunks_ == pendingChunkLimit)
        return;
    ++pendingChunks_;
    worker_.post([this, grant = *grant_, chunk = std::move(chunk)] {
        // Catches a failed publish, so that the count below still falls; otherwise three failures
        // would block every later chunk.
        std::ignore = outcomeOf([&] { publish(grant, chunk); });
        const std::scoped_lock doneLock(mutex_);
        --pendingChunks_;
    });
}

std::optional<std::string> LiveAudioFeed::bytes() const {
    const std::scoped_lock lock(mutex_);
    return bytes_;
}

bool LiveAudioFeed::isCurrent(const Grant& grant) const {
    const std::scoped_lock lock(mutex_);
    return grant_ && grant_->token == grant.token;
}

void LiveAudioFeed::publish(const Grant& grant, const LiveAudioChunk& chunk) {
    if (!isCurrent(grant))
        return;
    const auto source = chunk.source.verified(std::nullopt);
    const AudioStore store(grant.directory, AudioStore::shortWait);
    // Asked again, since stop() may have withdrawn the grant during the wait for the lock.
    if (!isCurrent(grant))
        return;
    auto mirror = store.mirror(source, audioNames::mirrorPrefix(grant.session, true), std::nullopt, std::nullopt);

    // The token is compared first, as parts_ may be empty under a new grant and back() needs an
    // element. After a part ending at frame 96,000, a chunk starting at 96,000 is appended, while
    // one at 144,000 starts the list anew.
    if (std::exchange(lastToken_, grant.token) != grant.token || parts_.back().end() != chunk.start)
        parts_.clear();
    if (parts_.size() == AudioWindow::livePartLimit)
        parts_.erase(parts_.begin());
    parts_.push_back({std::move(mirror), chunk.start, chunk.frames});
    store.removeIf([&](const std::string& name) {
        return name.starts_with("live-") &&
               std::ranges::none_of(parts_, [&](const AudioPart& part) { return part.mirror.name == name; });
    });

    auto window = encodeJsonInOrder(AudioWindow{grant.session, chunk.title, chunk.rate, chunk.channels, parts_, true});
    const std::scoped_lock lock(mutex_);
    // Without this check, a window encoded before stop() would reappear after it.
    if (grant_ && grant_->token == grant.token)
        bytes_ = std::move(window);
}

} // namespace orvane
