/*
 * Gives each test a temporary library, provider settings over in-memory keys, and a job store
 * built on both. A job is started by first saving a provider with use and then calling start,
 * which leases that provider's configuration. relaunch rebuilds the stores on the reopened
 * library, while the keys live on.
 */
#pragma once

#include "local/post/PostClient.h"
#include "local/post/PostTranscriptionStore.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestProviderSettings.h"
#include "support/local/TestTranscripts.h"
#include "support/local/TranscriptionService.h"

namespace orvane::test {

// A library with its provider settings and its job store.
class PostFixture : public testing::Test {
protected:
    PostFixture() { connect(); }

    // As the next launch after a crash.
    void relaunch() {
        // Both stores work on the library, so they go before it is reopened, the job store first
        // because it uses the other.
        store.reset();
        providers.reset();
        library.reopen();
        connect();
    }

    ProviderConfiguration use(PostProvider provider) { return saveProvider(*providers, postFields(provider)); }

    PostJobSnapshot start(const Uuid& recordingID, const PostContinuation& from = {}) {
        return store->start(recordingID, providers->lease(ProviderPurpose::transcription), from);
    }

    // Checks the folders and also the list of audio files still to be removed.
    void expectNoWorkingFiles() const {
        EXPECT_THAT(library.files(LibraryFolder::PostAudio), testing::IsEmpty());
        EXPECT_THAT(library.files(LibraryFolder::PostSnapshots), testing::IsEmpty());
        EXPECT_EQ(library.count("post_audio_cleanup"), 0);
    }

    TestLibrary library;
    const std::shared_ptr<MemoryCredentialStore> keys = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<ProviderSettingsStore> providers;
    std::optional<PostTranscriptionStore> store;

private:
    void connect() {
        // The settings come first, as the job store is built with them.
        providers = std::make_shared<ProviderSettingsStore>(*library, keys);
        store.emplace(library.shared(), providers);
    }
};

} // namespace orvane::test
