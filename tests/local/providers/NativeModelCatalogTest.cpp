#include "local/providers/NativeModelCatalog.h"

#include "local/library/LocalLibrary.h"
#include "local/summary/SummaryTransport.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/local/TestProviderSettings.h"
#include "support/platform/LoopbackServer.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;
using enum NativeModelCatalog::OnOpen;

struct ModelList : testing::Test {
    auto fetch(const ProviderDraft& draft) {
        return NativeModelCatalog::fetch(draft, store, SummaryTransport(server.route()));
    }

    const TemporaryFolder folder;
    const LocalLibrary library{folder / "library"};
    ProviderSettingsStore store{library, std::make_shared<MemoryCredentialStore>()};
    LoopbackServer server;
    const ProviderFields anthropic = compatibleFields(summary, "https://api.anthropic.com/v1");
};

TEST_F(ModelList, FollowsThePagesWithTheSavedKeyBeforeAModelIsChosen) {
    // The first page ends with b, so the next request asks for what follows b. That page repeats
    // a, which keeps its first entry, and a model without a name is shown by its id.
    server.setHandler([](Peer& peer) {
        peer.respond(200, peer.request().target.ends_with("?after_id=b")
                              ? R"({"data":[{"id":"a","name":"again"},{"id":"c"}]})"
                              : R"({"data":[{"id":"a"},{"id":"b"}],"has_more":true})");
    });
    saveProvider(store, anthropic, "saved");
    auto draft = draftOf(store, anthropic);
    draft.fields.model.clear();
    EXPECT_EQ(fetch(draft), (std::vector<ModelItemPreset>{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer saved");

    // The draft still refers to the key saved for the former address. The fetch is refused before
    // it connects, so the count stays at the two pages fetched above.
    draft.fields.http = "https://other.example/v1";
    EXPECT_ERROR(ProviderStoreError::invalidCredential, fetch(draft));
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(ModelList, AListWithoutEndOrSenseIsAnError) {
    const auto draft = draftOf(store, anthropic, CredentialEdit::replace("typed"));
    // Every page brings a new id and promises more, so only the cap of 24 requests ends the loop.
    server.setHandler([&](Peer& peer) {
        peer.respond(200, fmt::format(R"({{"data":[{{"id":"m{}"}}],"has_more":true}})", server.requests().size()));
    });
    EXPECT_ERROR(SummaryError::invalidResponse, fetch(draft));
    EXPECT_EQ(server.requests().size(), 24u);
    server.setHandler([](Peer& peer) { peer.respond(200, R"({"data":[{"id":"same"}],"has_more":true})"); });
    EXPECT_ERROR(SummaryError::invalidResponse, fetch(draft));
    // A second page that brings nothing new ends the fetch at once: 24 + 2 = 26.
    EXPECT_EQ(server.requests().size(), 26u);
    server.setHandler([](Peer& peer) { peer.respond(200, "<html>"); });
    EXPECT_ERROR(JsonError::malformed, fetch(draft));
}

TEST_F(ModelList, OpeningThePickerFetchesOnlyWithAKeyForThatAddress) {
    saveProvider(store, anthropic);
    const auto local = compatibleFields(transcription, "http://localhost:8000/v1");
    const auto verdict = [](const ProviderDraft& draft, std::optional<Duration> age = {}, bool located = true) {
        return NativeModelCatalog::onOpen(draft, age, [&](const auto&) { return located; });
    };
    // A list stays recent for less than 300 seconds; at exactly 300 it is fetched again.
    EXPECT_EQ(verdict(draftOf(store, anthropic), 299s), showRecent);
    EXPECT_EQ(verdict(draftOf(store, anthropic), 300s), fetchNow);
    EXPECT_EQ(verdict(draftOf(store, anthropic), {}, false), unfetchable);
    EXPECT_EQ(verdict(draftOf(store, compatibleFields(summary))), unfetchable);
    EXPECT_EQ(verdict(draftOf(store, compatibleFields(summary), CredentialEdit::replace("typed"))), fetchNow);
    EXPECT_EQ(verdict(draftOf(store, geminiFields())), unfetchable);
    EXPECT_EQ(verdict(draftOf(store, local)), refreshOnly);
    EXPECT_EQ(verdict(draftOf(store, local, CredentialEdit::remove())), unfetchable);
}

} // namespace
} // namespace orvane::test
