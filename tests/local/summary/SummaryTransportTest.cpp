#include "local/summary/SummaryTransport.h"

#include "support/base/Testing.h"
#include "support/platform/LoopbackServer.h"

namespace orvane::test {
namespace {

using enum SummaryError;

struct ModelTransport : testing::Test {
    LoopbackServer server;
    const SummaryTransport transport{server.route()};
    const SummaryRequest request{"https://models.example/v1/chat/completions", {{"Authorization", "Bearer k"}}, "{}"};
};

TEST_F(ModelTransport, PostsOnlyWhereItIsExpectedTo) {
    EXPECT_ERROR(invalidDestination, transport.send(request, request.url + "/"));
    EXPECT_ERROR(invalidDestination, transport.send({"http://models.example", {}, ""}, "http://models.example"));
    EXPECT_ERROR(invalidDestination, transport.send({request.url, {}, std::string(131073, ' ')}, request.url));
    EXPECT_EQ(server.connectionCount(), 0);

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
    EXPECT_EQ(server.requests().size(), std::size(answers));
}

TEST_F(ModelTransport, CancellingEndsTheWait) {
    std::stop_source stop;
    server.setHandler([stop](Peer& peer) mutable {
        stop.request_stop();
        peer.stall();
    });
    EXPECT_THROW(transport.send(request, request.url, stop.get_token()), Cancelled);
}

} // namespace
} // namespace orvane::test
