/*
 * Checks one HTTP exchange with a model server, from the refusals made before any connection to
 * the error that each kind of answer turns into. A handler set on the loopback server plays the
 * remote side, and the transport under test reaches it through the server's route although the
 * request names an https address. Time comes from a manual clock that the transport shares, so the
 * time limits are tested without real waiting. The last two tests hold the answer back to reach
 * the overall limit and cancellation.
 */
#include "local/summary/SummaryTransport.h"

#include "base/Worker.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/platform/LoopbackServer.h"

namespace orvane::test {
namespace {

using enum SummaryError;

// The transport is built from the server's route and the clock, and members are initialised in the
// order of their declaration, so both must stay above it.
struct ModelTransport : testing::Test {
    LoopbackServer server;
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const SummaryTransport transport{server.route(), clock};
    const SummaryRequest request{"https://models.example/v1/chat/completions", {{"Authorization", "Bearer k"}}, "{}"};
};

TEST_F(ModelTransport, PostsOnlyWhereItIsExpectedTo) {
    // The address must equal the expected one exactly: one added slash is enough for a refusal.
    // Plain http is refused even where it is what was expected, and so is a body of 131073 bytes,
    // one more than 128 KiB.
    EXPECT_ERROR(invalidDestination, transport.send(request, request.url + "/"));
    EXPECT_ERROR(invalidDestination, transport.send({"http://models.example", {}, ""}, "http://models.example"));
    EXPECT_ERROR(invalidDestination, transport.send({request.url, {}, std::string(131073, ' ')}, request.url));
    EXPECT_EQ(server.connectionCount(), 0);

    // 262144 bytes is the largest answer accepted; the next test refuses 262145, both as an
    // announced length and as bytes that arrive without one.
    server.setHandler([](Peer& peer) { peer.respond(200, std::string(262144, 'a')); });
    EXPECT_EQ(transport.send(request, request.url).size(), 262144u);
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method + sent.target + sent.header("Authorization") + sent.body,
              "POST/v1/chat/completionsBearer k{}");
}

TEST_F(ModelTransport, EachBadAnswerHasItsErrorAndNoSecondRequest) {
    const std::pair<std::string, SummaryError> answers[] = {
        {"401 No\r\nContent-Length: 999999\r\n\r\n", unauthorized},
        {"403 No\r\n\r\n", forbidden},
        {"429 No\r\n\r\n", rateLimited},
        {"500 No\r\n\r\n", unavailable},
        {"307 Moved\r\nLocation: https://models.example/other\r\n\r\n", invalidDestination},
        {"200 OK\r\nContent-Length: 262145\r\n\r\n", responseTooLarge},
        {"200 OK\r\n\r\n" + std::string(262145, 'a'), responseTooLarge},
        {"200 OK\r\nContent-Length: 9\r\n\r\ncut", unavailable}};
    for (const auto& [answer, error] : answers) {
        server.setHandler([answer](Peer& peer) { peer.writeRaw("HTTP/1.1 " + answer); });
        EXPECT_ERROR(error, transport.send(request, request.url)) << answer.substr(0, 40);
    }
    // One request for each answer shows that nothing was sent again after a 429 or 500 and that
    // the 307 was not followed.
    EXPECT_EQ(server.requests().size(), std::size(answers));
}

// What the user is told needs the wait that a refusal asks for, the status of a server's failure, and whether an
// answer had begun.
TEST_F(ModelTransport, NumbersAFailureWithWhatItsAnswerSaid) {
    const std::pair<std::string, std::int64_t> answers[] = {{"429 No\r\nRetry-After: 30\r\n\r\n", 30},
                                                            {"429 No\r\nRetry-After: soon\r\n\r\n", 0},
                                                            {"502 Bad Gateway\r\n\r\n", 502},
                                                            {"200 OK\r\nContent-Length: 9\r\n\r\ncut", 200}};
    for (const auto& [answer, number] : answers) {
        server.setHandler([answer](Peer& peer) { peer.writeRaw("HTTP/1.1 " + answer); });
        // The exception itself is needed here, since its number carries the seconds to wait or the
        // status. A Retry-After that is not a number counts as 0.
        const auto sent = outcomeOf([&] { return transport.send(request, request.url); });
        ASSERT_FALSE(sent);
        const auto* error = dynamic_cast<const Error<SummaryError>*>(&exceptionOf(sent.error()));
        ASSERT_TRUE(error) << answer;
        EXPECT_EQ(error->number(), number) << answer;
    }
}

// A model that answers only once it has finished sends nothing before, which may take longer than any silence in
// the middle of a reply: only the whole limit holds until the first byte.
TEST_F(ModelTransport, WaitsForTheFirstByteAsLongAsTheWholeExchangeMayLast) {
    // Sends a request whose answer is held back until the clock has moved by the given wait, then
    // gives the answer or the error. The flag is shared with the handler, which blocks on it in
    // the server.
    const auto sendAfter = [&](Duration wait) {
        const auto answering = std::make_shared<std::atomic<bool>>(false);
        server.setHandler([answering](Peer& peer) {
            answering->wait(false);
            peer.respond(200, "late");
        });
        const auto requests = server.requests().size();
        const auto sent =
            spawn(makeSerialExecutor("test"),
                  runOnOwnThread([&](std::stop_token stop) { return transport.send(request, request.url, stop); }));
        // The clock may move only once the request has arrived; otherwise the wait would not fall
        // into the time before the first byte.
        EXPECT_TRUE(waitUntil([&] { return server.requests().size() > requests; }));
        const auto seen = clock->readings();
        clock->advance(wait);
        // Two further readings show that the transport has looked at the new time while no byte
        // had come. After a timeout it reads the clock no more, so the end of the task counts too.
        EXPECT_TRUE(waitUntil([&] { return clock->readings() >= seen + 2 || !sent.isRunning(); }));
        *answering = true;
        answering->notify_all();
        return outcomeOf([&] { return await(sent); });
    };
    EXPECT_EQ(sendAfter(90s), "late");
    EXPECT_ERROR(timedOut, unwrap(sendAfter(121s)));
}

TEST_F(ModelTransport, CancellingEndsTheWait) {
    std::stop_source stop;
    // Copies of a stop source share one state, so the handler's copy cancels the very send that is
    // waiting for it.
    server.setHandler([stop](Peer& peer) mutable {
        stop.request_stop();
        peer.stall();
    });
    EXPECT_THROW(transport.send(request, request.url, stop.get_token()), Cancelled);
}

} // namespace
} // namespace orvane::test
