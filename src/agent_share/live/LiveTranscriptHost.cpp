/*
 * Carries live documents between the application and its readers over local sockets in the shared
 * directory. A reader connects, receives one whole JSON document and decodes it, and audio windows
 * are also checked for range before use. On the other side the listener checks which program the
 * peer runs, then posts the answer to the executor.
 */
#include "agent_share/live/LiveTranscriptHost.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioFailure.h"
#include "agent_share/store/AgentShareReader.h"
#include "base/Json.h"
#include "base/Log.h"

namespace orvane {

namespace {

constexpr auto readTimeout = 3s;
// Keeps the millisecond arithmetic of AudioWindow in range: such a start times 1000 is about
// 10^15, well within 64 bits.
constexpr std::int64_t latestPartStart = 999'999'999'999;

std::string readDocument(const AgentShareReader& reader, const std::string& name) {
    if (const auto status = reader.status(); status.state != AgentShareStatus::State::ready)
        throw AgentShareReadError(status);
    return LocalSocket::connect(openSharedDirectory(reader.directory()), name, readTimeout)
        .receiveAll(LiveSocket::documentLimit, readTimeout);
}

void answer(const LocalSocket& peer, const std::weak_ptr<LiveTranscriptHost::Document>& source) {
    const auto document = source.lock();
    // A document that is gone, empty-handed or above the limit sends nothing.
    if (const auto bytes = document ? (*document)() : std::nullopt; bytes && bytes->size() <= LiveSocket::documentLimit)
        peer.sendAtOnce(*bytes);
}

} // namespace

LiveExcerpt LiveSocket::readExcerpt(const AgentShareReader& reader) {
    return decodeJson<LiveExcerpt>(readDocument(reader, transcriptName));
}

AudioWindow LiveSocket::readAudioWindow(const AgentShareReader& reader) {
    auto window = decodeJson<AudioWindow>(readDocument(reader, audioName));
    require(window.live && window.hasSupportedFormat() && window.parts.size() <= AudioWindow::livePartLimit,
            AudioFailure::unavailable);
    // The rate was checked above, so the product cannot overflow; at 48,000 Hz a part may hold
    // 96,001 frames.
    for (const auto& part : window.parts)
        require(part.start >= 0 && part.start <= latestPartStart && part.frames >= 1 &&
                    part.frames <= 2 * window.rate + 1,
                AudioFailure::unavailable);
    return window;
}

bool LiveSocket::isServed(const Path& sharedDirectory, const std::string& name) {
    constexpr auto connectionTimeout = 1s;
    try {
        std::ignore = LocalSocket::connect(openSharedDirectory(sharedDirectory), name, connectionTimeout);
        return true;
    } catch (const std::system_error& error) {
        // Only a refused connection or a missing entry proves that nobody listens. Any other error
        // counts as served, which makes removeAbandoned() leave the files alone.
        return !isOneOf(errnoOf(error), ECONNREFUSED, ENOENT);
    }
}

LiveTranscriptHost::LiveTranscriptHost(const Path& sharedDirectory, std::string name, Path peerProgram,
                                       ExecutorPtr executor, Document document)
    : document_(std::make_shared<Document>(std::move(document))),
      listener_(openSharedDirectory(sharedDirectory), std::move(name),
                [=, source = std::weak_ptr(document_)](LocalSocket peer) {
                    if (peer.peerRuns(peerProgram))
                        executor->post(
                            [source, peer = std::move(peer)] { bestEffort("sharing", [&] { answer(peer, source); }); });
                }) {}

} // namespace orvane
