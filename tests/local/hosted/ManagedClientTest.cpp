/*
 * Runs a real ManagedClient against a local HostedService and checks sign-in, token rotation,
 * chunk transcription, cancellation and timeouts. The Hosted fixture joins the client to the
 * service's origin and to a vault whose items are counted through a private keyring. Tests replace
 * the service's answer to one named call with intercept(), then judge the client by the error it
 * throws, the calls the service recorded and what the vault still holds. Trickle and a manual
 * clock let the timeout test run without real waiting.
 */
#include "local/hosted/ManagedClient.h"

#include "base/ScopeExit.h"
#include "base/Sha256.h"
#include "core/hosted/ManagedFailure.h"
#include "local/hosted/NativeManagedVault.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/local/HostedService.h"
#include "support/platform/PrivateKeyring.h"

#include <future>
#include <latch>

namespace orvane::test {
namespace {

using enum ManagedFailure;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

// A reply whose body never ends: one byte goes out each time the test lets it.
class Trickle {
public:
    // Waits until the server's thread has left serve(), which it may still be in when the client has given up.
    ~Trickle() {
        std::unique_lock lock(mutex_);
        over_ = true;
        more_.notify_all();
        more_.wait(lock, [this] { return serving_ == 0; });
    }

    void serve(Peer& peer) {
        std::unique_lock lock(mutex_);
        ++serving_;
        // Declared after the lock, so it runs while the mutex is still held, even if a write
        // throws. Its notification is what lets the destructor finish.
        const ScopeExit leave([this] {
            --serving_;
            more_.notify_all();
        });
        // Promises 1000 bytes but sends only the opening brace, so the client has to go on
        // reading.
        peer.writeRaw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
        // The comma makes over_ alone decide whether the loop goes on: once it is set, bytes that
        // were allowed but not sent are dropped.
        while (more_.wait(lock, [this] { return over_ || sent_ < allowed_; }), !over_) {
            peer.writeRaw(" ");
            ++sent_;
        }
    }

    // Returns once the byte has been written.
    void sendByte() {
        std::unique_lock lock(mutex_);
        const int wanted = ++allowed_;
        more_.notify_all();
        // serve() needs the mutex to wake and count the byte, and the check below locks it again,
        // so holding it here would deadlock.
        lock.unlock();
        ASSERT_TRUE(waitUntil([&] {
            const std::scoped_lock look(mutex_);
            return sent_ == wanted;
        }));
    }

private:
    std::mutex mutex_;
    std::condition_variable more_;
    int allowed_ = 0;
    int sent_ = 0;
    int serving_ = 0;
    bool over_ = false;
};

// Members are built in order: the client needs the service's origin and the vault, and being last
// it is destroyed before both.
struct Hosted : testing::Test {
    ManagedIdentity signIn() {
        client.sendOTP("lin@example.com", {});
        client.login("lin@example.com", HostedService::code, {});
        return client.identity({}).value();
    }

    PostChunkText transcribe(const ManagedIdentity& identity, const std::stop_token& stop = {}) {
        return transcribeWith(client, identity, stop);
    }
    PostChunkText transcribeWith(ManagedClient& sender, const ManagedIdentity& identity,
                                 const std::stop_token& stop = {}) {
        replaceFile(folder / "chunk", "audio");
        const ManagedAudio audio(FileDescriptor::open(folder / "chunk", O_RDONLY), GeminiPostProtocol::AudioType::wav,
                                 sha256Hex("audio"));
        return sender.transcribe(audio, {}, identity, {{.attemptID = Uuid::random()}, 0, 16'001}, stop);
    }

    PrivateKeyring keyring;
    HostedService service;
    TemporaryFolder folder;
    const std::shared_ptr<NativeManagedVault> vault = std::make_shared<NativeManagedVault>();
    ManagedClient client{ManagedEndpoint(service.origin()), vault};
};

TEST_F(Hosted, ASignInSurvivesARestartAndEndsEvenWithTheServiceDown) {
    // Unreadable stored credentials must not get in the way of a new sign-in.
    vault->store("damaged", service.origin());
    EXPECT_ERROR(invalidOTP, client.login("lin@example.com", "000000", {}));
    const auto identity = signIn();
    // A second client on the same vault stands for the restart: it can only know the session from
    // what was stored.
    EXPECT_EQ(ManagedClient(client.endpoint(), vault).account(identity, {}).remainingSeconds, 3600);
    EXPECT_ERROR(loginRequired, client.account({identity.email, Uuid::random()}, {}));

    // The handler returns without answering, so logout reports a failure, yet the keyring must end
    // up empty.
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
    // Neither request is refused until both have arrived, so both carry the same old token.
    // Without the latch, one could start after the rotation and the count of one would prove
    // nothing.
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
    // When the refresh itself is refused, the session is over and the stored identity is dropped.
    service.intercept("POST refresh", [](Peer& peer) { peer.respond(401); });
    EXPECT_ERROR(loginRequired, client.account(identity, {}));
    EXPECT_EQ(client.identity({}), std::nullopt);
}

TEST_F(Hosted, ACancelledCallerDoesNotCancelTheRotation) {
    const auto identity = signIn();
    std::stop_source stop;
    service.expireAccess();
    service.intercept("POST refresh", [&](Peer& peer) {
        // The stop comes while the refresh is under way, before its answer is sent.
        stop.request_stop();
        peer.respond(200, R"({"accessToken":"next","refreshToken":"next"})");
    });
    EXPECT_THROW(client.account(identity, stop.get_token()), Cancelled);
    // The caller may return before the new tokens are stored, so this has to poll.
    EXPECT_TRUE(waitUntil([&] { return vault->load(service.origin(), {})->contains("next"); }));
}

TEST_F(Hosted, AChunkIsReservedUploadedAndRun) {
    const auto identity = signIn();
    EXPECT_EQ(transcribe(identity).fullText, HostedService::transcript);
    EXPECT_THAT(service.calls(), ElementsAre("POST send", "POST verify", "POST jobs", "PUT audio", "POST run"));
    service.setRemainingSeconds(1);
    EXPECT_ERROR(quotaExceeded, transcribe(identity));
    // A job id that would climb out of its URL path is refused before use: no upload follows the
    // reservation.
    service.intercept("POST jobs", [](Peer& peer) { peer.respond(200, R"({"jobId":"../../me","state":"ready"})"); });
    EXPECT_ERROR(invalidResponse, transcribe(identity));
    EXPECT_EQ(service.calls().back(), "POST jobs");
}

TEST_F(Hosted, ALostAnswerSaysItWasBilledAndACancelDeletesTheJob) {
    const auto identity = signIn();
    // The job is marked as succeeded but no answer is sent, so the client must report a lost
    // result and leave the job alone.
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

TEST_F(Hosted, AReplyThatTricklesInIsCutOffFiveSecondsAfterItsIdleLimit) {
    const auto identity = signIn();
    const auto clock = std::make_shared<ManualClock>();
    ManagedClient timed(client.endpoint(), vault, {}, clock);
    const std::function<void()> account = [&] { timed.account(identity, {}); };
    const std::function<void()> chunk = [&] { transcribeWith(timed, identity); };
    // For the 30 s limit, bytes arrive at 10, 20, 30 and 34 s and the call is still pending; at 35
    // s it fails. The other two end at 905 s and 1265 s.
    const std::tuple<std::string, std::function<void()>, Duration> calls[] = {
        {"GET me", account, 30s}, {"PUT audio", chunk, 900s}, {"POST run", chunk, 1260s}};
    for (const auto& [call, send, idle] : calls) {
        SCOPED_TRACE(call);
        std::future<std::string> failure;
        // Declared after the future, so on an early return it is destroyed first and ends the
        // reply before the future's destructor waits for the call.
        Trickle trickle;
        service.intercept(call, [&](Peer& peer) { trickle.serve(peer); });
        failure = std::async(std::launch::async, [&] { return thrownCode<ManagedFailure>(send); });
        // The clock must not move until the request has reached the service, or the time would not
        // count towards it.
        ASSERT_TRUE(waitUntil([&] { return service.calls().back() == call; }));
        // Never as long as the idle limit without a byte.
        for (int step = 0; step < 3; ++step) {
            clock->advance(idle / 3);
            trickle.sendByte();
        }
        clock->advance(4s);
        trickle.sendByte();
        EXPECT_NE(failure.wait_for(0s), std::future_status::ready);
        clock->advance(1s);
        ASSERT_TRUE(waitUntil([&] { return failure.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(failure.get(), codeName(timeout));
        // The handler refers to this round's trickle, so it is removed before that goes out of
        // scope.
        service.intercept(call, {});
    }
}

} // namespace
} // namespace orvane::test
