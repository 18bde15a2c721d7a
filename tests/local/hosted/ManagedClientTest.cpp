#include "local/hosted/ManagedClient.h"

#include "base/Sha256.h"
#include "core/hosted/ManagedFailure.h"
#include "local/hosted/NativeManagedVault.h"
#include "support/base/Testing.h"
#include "support/local/HostedService.h"
#include "support/platform/PrivateKeyring.h"

#include <latch>

namespace orvane::test {
namespace {

using enum ManagedFailure;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

struct Hosted : testing::Test {
    ManagedIdentity signIn() {
        client.sendOTP("lin@example.com", {});
        client.login("lin@example.com", HostedService::code, {});
        return client.identity({}).value();
    }

    PostChunkText transcribe(const ManagedIdentity& identity, const std::stop_token& stop = {}) {
        replaceFile(folder / "chunk", "audio");
        const ManagedAudio audio(FileDescriptor::open(folder / "chunk", O_RDONLY), GeminiPostProtocol::AudioType::wav,
                                 sha256Hex("audio"));
        return client.transcribe(audio, {}, identity, {{.attemptID = Uuid::random()}, 0, 16'001}, stop);
    }

    PrivateKeyring keyring;
    HostedService service;
    TemporaryFolder folder;
    const std::shared_ptr<NativeManagedVault> vault = std::make_shared<NativeManagedVault>();
    ManagedClient client{ManagedEndpoint(service.origin()), vault};
};

TEST_F(Hosted, ASignInSurvivesARestartAndEndsEvenWithTheServiceDown) {
    vault->store("damaged", service.origin());
    EXPECT_ERROR(invalidOTP, client.login("lin@example.com", "000000", {}));
    const auto identity = signIn();
    EXPECT_EQ(ManagedClient(client.endpoint(), vault).account(identity, {}).remainingSeconds, 3600);
    EXPECT_ERROR(loginRequired, client.account({identity.email, Uuid::random()}, {}));

    service.intercept("POST logout", [](Peer&) {});
    EXPECT_ERROR(unavailable, client.logout(false, {}));
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(Hosted, ALockedKeyringFailsTheSignIn) {
    signIn();
    keyring.lock();
    EXPECT_ERROR(credentialUnavailable, client.login("lin@example.com", HostedService::code, {}));
}

TEST_F(Hosted, CallsThatMeetAnExpiredTokenTogetherRotateItOnce) {
    const auto identity = signIn();
    std::latch bothRefused(2);
    service.intercept("GET me", [&](Peer& peer) {
        bothRefused.arrive_and_wait();
        service.intercept("GET me", {});
        peer.respond(401);
    });
    const auto ask = [&] { EXPECT_EQ(client.account(identity, {}).plan, "Pro"); };
    std::thread other(ask);
    ask();
    other.join();
    EXPECT_EQ(std::ranges::count(service.calls(), "POST refresh"), 1);

    service.expireAccess();
    service.intercept("POST refresh", [](Peer& peer) { peer.respond(401); });
    EXPECT_ERROR(loginRequired, client.account(identity, {}));
    EXPECT_EQ(client.identity({}), std::nullopt);
}

TEST_F(Hosted, ACancelledCallerDoesNotCancelTheRotation) {
    const auto identity = signIn();
    std::stop_source stop;
    service.expireAccess();
    service.intercept("POST refresh", [&](Peer& peer) {
        stop.request_stop();
        peer.respond(200, R"({"accessToken":"next","refreshToken":"next"})");
    });
    EXPECT_THROW(client.account(identity, stop.get_token()), Cancelled);
    EXPECT_TRUE(waitUntil([&] { return vault->load(service.origin(), {})->contains("next"); }));
}

TEST_F(Hosted, AChunkIsReservedUploadedAndRun) {
    const auto identity = signIn();
    EXPECT_EQ(transcribe(identity).fullText, HostedService::transcript);
    EXPECT_THAT(service.calls(), ElementsAre("POST send", "POST verify", "POST jobs", "PUT audio", "POST run"));
    service.setRemainingSeconds(1);
    EXPECT_ERROR(quotaExceeded, transcribe(identity));
    service.intercept("POST jobs", [](Peer& peer) { peer.respond(200, R"({"jobId":"../../me","state":"ready"})"); });
    EXPECT_ERROR(invalidResponse, transcribe(identity));
    EXPECT_EQ(service.calls().back(), "POST jobs");
}

TEST_F(Hosted, ALostAnswerSaysItWasBilledAndACancelDeletesTheJob) {
    const auto identity = signIn();
    service.intercept("POST run", [&](Peer&) { service.setJobState("succeeded"); });
    EXPECT_ERROR(resultLost, transcribe(identity));
    EXPECT_THAT(service.calls(), Not(Contains("DELETE job")));

    std::stop_source stop;
    service.intercept("POST run", [&](Peer& peer) {
        stop.request_stop();
        peer.stall();
    });
    EXPECT_THROW(transcribe(identity, stop.get_token()), Cancelled);
    EXPECT_EQ(service.calls().back(), "DELETE job");
}

} // namespace
} // namespace orvane::test
