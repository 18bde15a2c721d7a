/*
 * Registers a trial of the summary provider that sends one built-in sentence and checks the reply.
 * The work takes the path of a real stage: validate the fields, find the endpoint, get the key,
 * send the request, decode the answer. Success means only that no step threw; a failure is worded
 * by summaryFailureLabel().
 */
#include "app/summary/SummaryConnectionTest.h"

#include "app/providers/ConnectionTests.h"
#include "app/summary/SummaryFailure.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/SummaryProtocol.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummaryTransport.h"

namespace orvane {
namespace {

constexpr const char* sampleText = "示例：读书会决定周六举行，小林准备书单，日期还未定。";

// Blocks.
void sendSample(const NetworkRoute& network, const ProviderDraft& draft, ProviderSettingsStore& store,
                const std::stop_token& stop) {
    // Validation comes first, so a faulty draft fails before a key is read or anything is sent.
    const auto fields = draft.fields.validated();
    const auto destination = endpoints::summary(fields);
    std::optional<CredentialLease> lease;
    // A key just entered in the draft is used directly. Otherwise the store leases one for this
    // draft and destination.
    if (draft.credentialEdit.kind() != CredentialEdit::Kind::replace)
        lease = store.leaseForConnectionTest(draft, destination, stop);
    const auto secret = lease ? store.read(*lease, destination, stop) : draft.credentialEdit.secret();
    // The last stop check here before the sample is built and sent.
    throwIfCancelled(stop);

    const auto manifest = SummaryManifest::make({.recordingID = Uuid::random(),
                                                 .version = "connection-test",
                                                 .audioFingerprint = "synthetic",
                                                 .parts = {{"self-authored-test", sampleText}}});
    const auto stage = SummaryProtocol::graph(manifest).front();
    const auto reply = SummaryTransport(network).send(SummaryProtocol::request(fields, stage, manifest, {}, secret),
                                                      destination, stop);
    // The result is dropped: decoding is done for its checks, so a reply of the wrong form fails
    // the test even though the connection worked.
    SummaryProtocol::decode(reply, stage, manifest, {}, fields.effectiveSummaryOutputTokens());
}

} // namespace

SummaryConnectionTest::SummaryConnectionTest(const AppContext& context, ConnectionTests& tests) {
    // Captures the network route but not `this`, so the registered test does not need this object
    // to live on.
    const auto run = [network = context.services.network](ProviderDraft draft,
                                                          std::shared_ptr<ProviderSettingsStore> store) {
        // Everything is copied into the thread's function, and the shared pointer keeps the store
        // alive until the exchange ends.
        return runOnOwnThread([=](std::stop_token stop) { sendSample(network, draft, *store, stop); });
    };
    tests.add(ProviderPurpose::summary, {run, "语言模型连接与结构化响应测试成功，配置未保存", summaryFailureLabel});
}

} // namespace orvane
