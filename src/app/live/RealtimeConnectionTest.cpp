/*
 * Registers a connection test that streams a second of silence through a real session, using the
 * settings and credential of the draft.
 */
#include "app/live/RealtimeConnectionTest.h"

#include "app/AppServices.h"
#include "app/live/RealtimeTexts.h"
#include "app/providers/ConnectionTests.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/live/AlibabaRealtimeEngineSession.h"
#include "local/live/RealtimeNetworkSession.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {
namespace {

// The tee is filled and finished before a session reads from it, so the stream has a definite end.
// At a rate of 16000, packets would start at 0, 4000, 8000 and 12000; a refused packet throws.
std::shared_ptr<RealtimeCaptureTee> secondOfSilence() {
    constexpr int packetFrames = 4000;
    const CaptureFormat format(RealtimeAudio::sampleRate, 1);
    auto tee = std::make_shared<RealtimeCaptureTee>();
    tee->configure(format);
    for (int start = 0; start < RealtimeAudio::sampleRate; start += packetFrames)
        require(tee->offer(CapturePacket(format, std::vector<float>(packetFrames)), start), RealtimeError::interrupted);
    tee->finish();
    return tee;
}

Task<> streamSample(NetworkRoute network, ProviderDraft draft, std::shared_ptr<ProviderSettingsStore> store) {
    const auto fields = draft.fields.validated();
    const auto destination = endpoints::realtime(fields);
    // Declared outside the lambda so that the lease lasts until the session has ended. It stays
    // empty when the draft brings a new secret, which is used without asking the store.
    std::optional<CredentialLease> lease;
    const auto secret = co_await runOnOwnThread([&](std::stop_token stop) -> std::string {
        if (draft.credentialEdit.kind() == CredentialEdit::Kind::replace)
            return draft.credentialEdit.secret();
        lease = store->leaseForConnectionTest(draft, destination, stop);
        return store->read(*lease, destination, stop);
    });
    // A test cancelled while the secret was being read stops here, before any session is made.
    co_await checkCancelled();

    // The ids are random, made for this run alone; only the revision comes from the draft.
    const RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), draft.base.revision()};
    const auto tee = secondOfSilence();
    const RealtimeNetworkSession session{
        std::make_shared<AlibabaRealtimeEngineSession>(fields, secret, origin, network), origin, tee,
        std::make_shared<RealtimeAudioPump>(tee)};
    co_await session.run();
}

} // namespace

RealtimeConnectionTest::RealtimeConnectionTest(const AppContext& context, ConnectionTests& tests) {
    const auto failureNotice = [](const std::exception& error) { return realtimeFailureLabel(error) + "，配置未修改"; };
    tests.add(ProviderPurpose::realtime, {std::bind_front(streamSample, context.services.network),
                                          "实时连接测试已完成，配置未修改", failureNotice});
}

} // namespace orvane
