/*
 * Gives each connection a script and a link, then holds a conversation that records what arrives
 * and answers with events. serve() picks both under the mutex, and the conversation reads messages
 * until the peer closes or a cue cuts it. Text messages start and finish the task, while binary
 * ones advance a clock counted in audio frames. Cues fire by that clock and not by real time, so a
 * test's pace does not change which audio a cue follows.
 */
#include "support/local/DashScopeService.h"

#include "base/Json.h"
#include "core/live/AlibabaRealtimeProtocol.h"
#include "core/live/RealtimeAudio.h"

#include <cstring>

namespace orvane::test {

class DashScopeService::Conversation {
public:
    // silent_ is read from script_, which is declared before it and so already set; the parameter
    // has been moved from by then.
    Conversation(DashScopeService& service, Peer& peer, Script script, std::size_t index)
        : service_(service), peer_(peer), script_(std::move(script)), index_(index), silent_(script_.silent) {}

    void hold() {
        peer_.acceptWebSocket();
        while (!cut_) {
            const auto message = peer_.receiveMessage();
            if (!message)
                return;
            message->isText ? obey(message->payload) : hear(message->payload);
        }
    }

private:
    void obey(const std::string& message) {
        const auto header = member(parseJson(message), "header");
        const auto action = field<std::string>(header, "action");
        taskID_ = field<std::string>(header, "task_id");
        note([&](Link& link) {
            link.messages.push_back(message);
            link.actions.push_back(action);
        });
        if (action == "run-task") {
            sendEvent("task-started");
            return playCuesUntil(0);
        }
        // Any action but run-task is taken as the finish. Infinity releases every cue still
        // waiting, however late its time, before task-finished goes out.
        playCuesUntil(std::numeric_limits<double>::infinity());
        if (script_.transcribesClicks)
            transcribeClicks();
        sendEvent("task-finished");
    }

    void hear(const std::string& packet) {
        std::vector<std::int16_t> samples(packet.size() / 2);
        std::memcpy(samples.data(), packet.data(), samples.size() * 2);
        note([&](Link& link) {
            link.packetSizes.push_back(packet.size());
            for (const auto sample : samples)
                link.heard.samples.push_back(static_cast<float>(sample) / 32767);
        });
        // Integer division finds when a whole second is crossed. At a rate of 16000, going from
        // 15900 to 17500 frames changes the quotient from 0 to 1 and sends a heartbeat. A packet
        // that crosses several seconds still sends one.
        const auto before = std::exchange(frames_, frames_ + std::ssize(samples));
        if (before / RealtimeAudio::sampleRate != frames_ / RealtimeAudio::sampleRate)
            sendResult({{"sentence_id", 0}, {"heartbeat", true}});
        playCuesUntil(static_cast<double>(frames_) / RealtimeAudio::sampleRate);
    }

    // nextCue_ only moves forward, so a cue plays at most once. The scan stops at the first cue
    // that is not yet due, so cues must be listed in order of time: one at 1 s placed after one at
    // 3 s waits until 3 s.
    void playCuesUntil(double seconds) {
        for (; nextCue_ < script_.cues.size() && script_.cues[nextCue_].seconds <= seconds; ++nextCue_)
            std::visit([this](const auto& action) { play(action); }, script_.cues[nextCue_].action);
    }

    void play(const Say& say) {
        sendResult({{"sentence_id", say.id},
                    {"text", say.text},
                    {"sentence_end", say.isFinal},
                    {"begin_time", toJson(say.begin)},
                    {"end_time", toJson(say.end)}});
    }
    void play(const Fail& fail) {
        send(writeJson({{"header", {{"task_id", taskID_}, {"event", "task-failed"}, {"error_code", fail.code}}}}));
    }
    void play(const Raw& raw) { send(raw.message); }
    // One byte over the protocol's limit.
    void play(Oversize) { send(std::string(AlibabaRealtimeProtocol::maximumMessageBytes + 1, ' ')); }
    // Mutes send() at once, but the connection ends only when hold() next tests the flag, after
    // the current message is dealt with.
    void play(Cut) { cut_ = true; }
    void play(FallSilent) { silent_ = true; }

    void transcribeClicks() {
        constexpr float threshold = 0.1f;
        constexpr std::ptrdiff_t clickFrames = RealtimeAudio::packetFrames;
        // links() returns a copy made under the lock, so the scan runs unlocked, and play() can
        // send without holding the mutex.
        const auto samples = service_.links().at(index_).heard.samples;
        const auto loudness = [](float sample) { return std::abs(sample); };
        std::int64_t id = 0;
        for (auto at = samples.begin(); at != samples.end(); ++at) {
            if (loudness(*at) < threshold)
                continue;
            // The window opens at the first loud sample and is cut short at the end of the audio.
            // The sentence begins at the loudest sample within it, not where the window opens.
            const auto end = at + std::min(clickFrames, samples.end() - at);
            const auto begin =
                RealtimeAudio::milliseconds(std::ranges::max_element(at, end, {}, loudness) - samples.begin());
            play(Say{id, fmt::format("第 {} 声。", id + 1), true, begin, begin + 100});
            ++id;
            // The loop's own increment then lands on end, so one click is not counted twice. Sound
            // that is still loud after the window starts another sentence.
            at = end - 1;
        }
    }

    void sendResult(const Json& sentence) { sendEvent("result-generated", {{"output", {{"sentence", sentence}}}}); }
    void sendEvent(std::string_view event, const Json& payload = Json::object()) {
        send(writeJson({{"header", {{"task_id", taskID_}, {"event", event}}}, {"payload", payload}}));
    }
    // Every answer passes through here, so a silent script withholds even task-started, while
    // hear() and obey() go on filling the link.
    void send(std::string_view message) {
        if (!silent_ && !cut_)
            peer_.sendText(message);
    }
    // The link is looked up by index each time because links_ may reallocate when another
    // connection is added. `change` runs under the mutex and must not call anything that locks it,
    // such as links().
    void note(const std::function<void(Link&)>& change) {
        const std::scoped_lock lock(service_.mutex_);
        change(service_.links_.at(index_));
    }

    DashScopeService& service_;
    Peer& peer_;
    const Script script_;
    const std::size_t index_;
    std::string taskID_;
    std::int64_t frames_ = 0;
    std::size_t nextCue_ = 0;
    bool silent_;
    bool cut_ = false;
};

void DashScopeService::script(std::vector<Script> scripts) {
    const std::scoped_lock lock(mutex_);
    scripts_ = std::move(scripts);
}

std::vector<DashScopeService::Link> DashScopeService::links() const {
    const std::scoped_lock lock(mutex_);
    return links_;
}

void DashScopeService::answerOtherRequests(LoopbackServer::Handler handler) {
    const std::scoped_lock lock(mutex_);
    otherRequests_ = std::move(handler);
}

void DashScopeService::serve(Peer& peer) {
    std::unique_lock lock(mutex_);
    if (otherRequests_ && peer.request().header("Upgrade").empty()) {
        // The handler is copied and called without the lock, so it may use the service's own
        // methods.
        const auto handler = otherRequests_;
        lock.unlock();
        return handler(peer);
    }
    auto script = scripts_.empty() ? Script() : scripts_.front();
    // Scripts are used up until one is left: with A and B, the connections get A, B, B and so on.
    if (scripts_.size() > 1)
        scripts_.erase(scripts_.begin());
    const auto index = links_.size();
    // The link is added before any refusal, so refused upgrades appear in links() too.
    links_.emplace_back().request = peer.request();
    lock.unlock();

    if (script.refusal)
        return peer.respond(*script.refusal, {}, {{"Location", "wss://elsewhere.example/"}});
    Conversation(*this, peer, std::move(script), index).hold();
}

} // namespace orvane::test
