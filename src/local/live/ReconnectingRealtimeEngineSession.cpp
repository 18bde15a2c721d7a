/*
 * Presents a series of engine sessions as one continuous session, replacing a link that fails and
 * renumbering what the new one says. receive() drives it: it passes events on, drops a failed link
 * and opens the next, so nothing reconnects unless it is being called. Senders never open a link;
 * they set wanted_ and report audio that finds none as a gap. State can change at each co_await,
 * so both sides keep their own pointer to the link and compare it with link_ afterwards.
 */
#include "local/live/ReconnectingRealtimeEngineSession.h"

#include "base/Numbers.h"
#include "core/live/RealtimeAudio.h"
#include "local/live/RealtimeDeadline.h"

namespace orvane {

namespace {

constexpr Duration reconnectPoll = 20ms;
constexpr Duration linkPoll = 10ms;

// Takes its arguments by value, so the coroutine itself keeps the session and the audio until the
// send ends, even if the link is dropped meanwhile.
Task<> sendOn(RealtimeEnginePtr session, std::string audio, std::int64_t startFrame) {
    co_await session->send(std::move(audio), startFrame);
}

Task<> nothing() {
    co_return;
}

} // namespace

struct ReconnectingRealtimeEngineSession::Link {
    Link(RealtimeEnginePtr engine, const std::stop_token& cancelled, std::int64_t firstSentence)
        : session(std::move(engine)),
          forwardCancel(cancelled, [this] { session->cancel(); }),
          baseSentence(firstSentence) {}

    const RealtimeEnginePtr session;
    // Declared after session on purpose: if the stop was already requested, the callback runs
    // during construction and needs the session, and on destruction it is unregistered before the
    // session goes.
    const std::stop_callback<std::function<void()>> forwardCancel;
    // What the link's own sentence 0 and time 0 are in the run.
    const std::int64_t baseSentence;
    // Empty until the first audio is sent on this link, then fixed.
    std::optional<std::int64_t> baseFrame;
};

ReconnectingRealtimeEngineSession::ReconnectingRealtimeEngineSession(const RealtimeOrigin& origin, Policy policy,
                                                                     MakeSession makeSession,
                                                                     std::function<void()> onGap,
                                                                     std::function<void(bool)> onLink)
    : origin_(origin),
      policy_(std::move(policy)),
      makeSession_(std::move(makeSession)),
      onGap_(std::move(onGap)),
      onLink_(std::move(onLink)) {
    // awaitTurnToReconnect() takes the last entry for long runs of failures, so there must be one.
    require(!policy_.backoff.empty(), RealtimeError::invalidInput);
}

ReconnectingRealtimeEngineSession::~ReconnectingRealtimeEngineSession() = default;

Task<> ReconnectingRealtimeEngineSession::start() {
    co_await checkRunning();
    // The first link uses the run's own origin, and a failure to start it goes to the caller
    // without a retry.
    const auto link = link_ = makeLink(origin_);
    co_await link->session->start();
}

Task<RealtimeEvent> ReconnectingRealtimeEngineSession::receive() {
    while (true) {
        co_await checkRunning();
        const auto link = link_;
        if (!link) {
            if (finishing_)
                co_return RealtimeSignal::finished;
            co_await reconnect();
            continue;
        }
        // The idle limit applies only after the engine has reported that it started.
        auto event = co_await attempt(nextEvent(link->session, started_ ? std::optional(policy_.idle) : std::nullopt));
        // The link was replaced or dropped during the wait, so neither its event nor its error
        // counts any more.
        if (link != link_)
            continue;
        if (event)
            co_return adopt(std::move(*event));
        // Comes before retryable(), which accepts cancellation errors: a cancelled run must end
        // here and not reconnect.
        co_await checkRunning();
        if (!started_ || finishing_ || !retryable(event.error()))
            std::rethrow_exception(event.error());
        drop(openPartial_, co_await currentTime());
    }
}

Task<> ReconnectingRealtimeEngineSession::send(std::string audio, std::int64_t startFrame) {
    co_await sendPaced(std::move(audio), startFrame, nothing);
}

// False means that there was no link and the audio was discarded. True does not promise delivery,
// since audio can still be lost on a link that fails, which is reported through onGap_.
Task<bool> ReconnectingRealtimeEngineSession::sendPaced(std::string audio, std::int64_t startFrame,
                                                        BeforeTransmit beforeTransmit) {
    co_await checkRunning();
    // The flag is cleared on use, so only the first audio after a quiet drop waits for a link;
    // what follows is turned away at once until there is one.
    if (!link_ && std::exchange(droppedWhileQuiet_, false))
        co_await awaitLinkAfterQuietDrop();
    const auto link = link_;
    if (!link) {
        wanted_ = true;
        lastSend_ = co_await currentTime();
        onGap_();
        co_return false;
    }
    co_await beforeTransmit();
    co_await checkRunning();
    // The wait in beforeTransmit may outlast the link. Audio meant for the old one is not sent on
    // its successor.
    if (link == link_)
        co_await transmit(std::move(audio), startFrame);
    else
        onGap_();
    co_return true;
}

Task<> ReconnectingRealtimeEngineSession::finish() {
    finishing_ = true;
    if (const auto link = link_)
        co_await link->session->finish();
    else if (connecting_)
        connecting_->session->cancel();
}

auto ReconnectingRealtimeEngineSession::makeLink(const RealtimeOrigin& origin) const -> LinkPtr {
    // Numbering goes on where the run stands: after sentences 0 to 4, sentence 0 of the new link
    // becomes 5.
    return std::make_shared<Link>(makeSession_(origin), cancelled_.get_token(), nextSentence_);
}

Task<> ReconnectingRealtimeEngineSession::checkRunning() const {
    co_await checkCancelled();
    throwIfCancelled(cancelled_.get_token());
}

RealtimeEvent ReconnectingRealtimeEngineSession::adopt(RealtimeEvent event) {
    // Starting does not reset the counters below. Otherwise a link that starts and dies each time
    // would be retried without growing delays.
    if (event == RealtimeEvent(RealtimeSignal::started)) {
        started_ = true;
        return event;
    }
    attempts_ = 0;
    rejections_ = 0;
    if (auto* sentence = std::get_if<RealtimeSentence>(&event))
        return shifted(std::move(*sentence));
    return event;
}

RealtimeSentence ReconnectingRealtimeEngineSession::shifted(RealtimeSentence sentence) {
    // Computes the ID plus one with both additions checked, so an ID too large to have a successor
    // is an invalid response and not an overflow.
    const auto next = checkedAdd(link_->baseSentence, sentence.sentenceID).and_then([](std::int64_t id) {
        return checkedAdd<std::int64_t>(id, 1);
    });
    require(next.has_value(), RealtimeError::invalidResponse);
    nextSentence_ = std::max(nextSentence_, *next);
    openPartial_ = !sentence.isFinal;

    // The link counts time from its first audio. If its base frame is at 12000 ms, a sentence that
    // begins at 300 ms is moved to 12300 ms.
    const auto later = [offset = RealtimeAudio::milliseconds(link_->baseFrame.value_or(0))](double time) {
        return time + offset;
    };
    return {*next - 1,
            std::move(sentence.text),
            sentence.isFinal,
            sentence.beginMilliseconds.transform(later),
            sentence.endMilliseconds.transform(later),
            origin_};
}

// Asking counts a rejection.
bool ReconnectingRealtimeEngineSession::retryable(const std::exception_ptr& error) {
    const auto code = errorCode<RealtimeError>(exceptionOf(error));
    // With a policy of 2 rejections, the first two are retried and the third is final. The errors
    // below are retried without a count.
    if (isOneOf(code, RealtimeError::rateLimited, RealtimeError::providerFailed))
        return ++rejections_ <= policy_.rejections;
    return isOneOf(code, RealtimeError::unavailable, RealtimeError::timedOut) || isCancelled(exceptionOf(error));
}

void ReconnectingRealtimeEngineSession::drop(bool lostAudio, Instant now) {
    // link_ is emptied before the cancel, so whatever the cancel wakes sees that the link is gone.
    std::exchange(link_, nullptr)->session->cancel();
    openPartial_ = false;
    // Audio sent within the quiet period means that a new link is needed at once. With a period of
    // 10 s, a last send 4 s ago reconnects and announces the loss; one 15 s ago leaves it
    // unannounced until audio comes again.
    wanted_ = lastSend_ && now - *lastSend_ < policy_.quiet;
    droppedWhileQuiet_ = !wanted_;
    if (wanted_ || lostAudio)
        onGap_();
    if (wanted_)
        announce(false);
}

void ReconnectingRealtimeEngineSession::announce(bool connected) {
    // Reports changes only, and nothing once the run is cancelled.
    if (!cancelled_.stop_requested() && std::exchange(announcedConnected_, connected) != connected)
        onLink_(connected);
}

Task<> ReconnectingRealtimeEngineSession::awaitTurnToReconnect() {
    // After a quiet drop this waits until a sender wants a link.
    while (!wanted_ && !finishing_) {
        co_await sleepFor(reconnectPoll);
        co_await checkRunning();
    }
    if (attempts_ == 0)
        co_return;
    // With delays of 1, 2 and 5 s, one earlier attempt waits 1 s, two wait 2 s, and three or more
    // wait 5 s. The count returns to 0 when a link delivers something other than its start.
    const auto due = co_await currentTime() + policy_.backoff[std::min(attempts_, policy_.backoff.size()) - 1];
    while (co_await currentTime() < due && !finishing_) {
        co_await sleepFor(reconnectPoll);
        co_await checkRunning();
    }
}

// Makes at most one attempt.
Task<> ReconnectingRealtimeEngineSession::reconnect() {
    co_await awaitTurnToReconnect();
    if (finishing_)
        co_return;
    auto origin = origin_;
    origin.taskID = Uuid::random();
    // Kept in connecting_ and not in link_ until it has opened, so senders cannot use it yet but
    // finish() can cancel it.
    const auto link = connecting_ = makeLink(origin);
    const auto opened = co_await attempt(realtimeDeadline(startTimeout(), startEngine(link->session)));
    connecting_.reset();
    // One that succeeds counts too, so a link that dies before it has said anything is not replaced at once.
    ++attempts_;
    if (opened && !finishing_) {
        link_ = link;
        announce(true);
        co_return;
    }
    link->session->cancel();
    co_await checkRunning();
    // An attempt that succeeded gets here only when finishing, so error() is read only after a
    // failure.
    if (!finishing_ && !retryable(opened.error()))
        std::rethrow_exception(opened.error());
}

Task<> ReconnectingRealtimeEngineSession::awaitLinkAfterQuietDrop() {
    // Lets the loop in awaitTurnToReconnect() go on; the link itself is opened by receive().
    wanted_ = true;
    const auto deadline = co_await currentTime() + policy_.send;
    while (!link_ && co_await currentTime() < deadline) {
        co_await sleepFor(linkPoll);
        co_await checkRunning();
    }
    // The quiet drop was not announced, so the loss is reported now that audio has found no link
    // in time.
    if (!link_)
        announce(false);
}

Task<> ReconnectingRealtimeEngineSession::transmit(std::string audio, std::int64_t startFrame) {
    const auto link = link_;
    // Set before the send is awaited, because a sentence may arrive while it is still under way
    // and needs the offset.
    link->baseFrame = link->baseFrame.value_or(startFrame);
    lastSend_ = co_await currentTime();
    const auto sent =
        co_await attempt(realtimeDeadline(policy_.send, sendOn(link->session, std::move(audio), startFrame)));
    if (sent)
        co_return;
    co_await checkRunning();
    // receive() has dealt with this link already, so the failure is only a gap; asking retryable()
    // here would count a rejection against a link that is gone.
    if (link != link_)
        onGap_();
    else if (retryable(sent.error()))
        drop(true, co_await currentTime());
    else
        std::rethrow_exception(sent.error());
}

} // namespace orvane
