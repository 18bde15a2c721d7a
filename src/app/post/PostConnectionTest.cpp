/*
 * Registers the test of a transcription draft with ConnectionTests. Each run checks the draft,
 * gets its key and sends the sample, on a thread of its own.
 */
#include "app/post/PostConnectionTest.h"

#include "app/post/PostFailure.h"
#include "app/providers/ConnectionTests.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/post/PostClient.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {
namespace {

// Blocks.
void sendSample(const NetworkRoute& network, const ProviderDraft& draft, ProviderSettingsStore& store,
                const std::stop_token& stop) {
    const auto fields = draft.fields.validated();
    // A draft that works without a key is turned away before the store or the network is used.
    require(fields.needsKey(), PostTranscriptionError::invalidDestination);
    const auto destination = endpoints::transcription(fields);

    std::optional<CredentialLease> lease;
    // A key just typed in is taken from the draft. Otherwise the stored one is leased, and read
    // for the same destination that the sample goes to.
    if (draft.credentialEdit.kind() != CredentialEdit::Kind::replace)
        lease = store.leaseForConnectionTest(draft, destination, stop);
    auto secret = lease ? store.read(*lease, destination, stop) : draft.credentialEdit.secret();
    throwIfCancelled(stop);
    PostClient::create({PostTransport(network), fields, destination, std::move(secret)})->testConnection(stop);
}

} // namespace

PostConnectionTest::PostConnectionTest(const AppContext& context, ConnectionTests& tests) {
    // The network, the draft and the store's pointer are captured by value, as a run outlasts this
    // constructor and the call that starts it.
    const auto run = [network = context.services.network](ProviderDraft draft,
                                                          std::shared_ptr<ProviderSettingsStore> store) {
        return runOnOwnThread([=](std::stop_token stop) { sendSample(network, draft, *store, stop); });
    };
    const auto failureNotice = [](const std::exception& error) { return postFailureLabel(error) + "，配置未修改"; };
    tests.add(ProviderPurpose::transcription, {run, "录后转写测试已完成", failureNotice});
}

} // namespace orvane
