/*
 * Picks the client for the configured provider and implements the one that needs a single request
 * per chunk. The connection test lives in the base class and reaches either client through the
 * private transcribeTrial, so both are tested with the same silent audio.
 */
#include "local/post/PostClient.h"

#include "core/post/AlibabaPostProtocol.h"
#include "local/post/GeminiPostClient.h"

namespace orvane {

namespace {

using GeminiPostProtocol::AudioType;

// DashScope and Whisper-compatible servers.
class SingleRequestClient final : public PostClient {
public:
    explicit SingleRequestClient(PostClientSetup setup) : setup_(std::move(setup)) {}

    // The audio type and the participants are ignored, so the caller must pass audio that the
    // provider accepts as it is.
    PostChunkText transcribe(std::string audio, AudioType, const PostChunkSpan& span, std::string_view,
                             const std::stop_token& stop) const override {
        const auto reply = setup_.transport.send(AlibabaPostProtocol::request(setup_.fields, audio, setup_.secret),
                                                 setup_.destination, stop);
        return AlibabaPostProtocol::decode(reply, span);
    }

private:
    PostChunkText transcribeTrial(std::string wav, const PostChunkSpan& span,
                                  const std::stop_token& stop) const override {
        return transcribe(std::move(wav), AudioType::wav, span, {}, stop);
    }

    const PostClientSetup setup_;
};

} // namespace

std::unique_ptr<PostClient> PostClient::create(PostClientSetup setup) {
    if (setup.fields.usesGeminiAudio())
        return std::make_unique<GeminiPostClient>(std::move(setup));
    return std::make_unique<SingleRequestClient>(std::move(setup));
}

PostChunkText PostClient::testConnection(const std::stop_token& stop) const {
    constexpr int frames = PCM16WAV::sampleRate;
    // As many frames as the sample rate make one second, and zero bytes are silence in signed PCM.
    // The span must state the same frame count as the header.
    return transcribeTrial(PCM16WAV::header(frames).append(frames * PCM16WAV::bytesPerFrame, '\0'),
                           {.frameCount = frames}, stop);
}

} // namespace orvane
