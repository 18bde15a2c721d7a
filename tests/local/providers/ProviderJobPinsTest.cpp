/*
 * Exercises how a job is tied to the provider configuration and key it began with. A job starts
 * from a lease, or from a bare configuration when it needs no key, and a pinned lease can later be
 * taken out by the job's id, even through a new store on the same library. The tests alter rows by
 * SQL between these steps to imitate cancelled or finished jobs and lost pins. Starting is refused
 * when the settings, the recording or another live job stand in the way.
 */
#include "local/providers/ProviderJobPins.h"

#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "local/library/LocalLibrary.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/local/TestProviderSettings.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;

struct JobPins : testing::Test {
    PostJobStart newJob() const {
        return {Uuid::random(), source.recordingID, source.fingerprint, 4800, Uuid::random()};
    }
    // Carries the revision of the configuration passed in, so a run that does not fit its lease is
    // made by passing another configuration.
    static RealtimeOrigin newRun(const ProviderConfiguration& configuration) {
        return {Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), configuration.revision()};
    }
    void run(std::string_view sql, const SQLiteValues& values = {}) {
        library.database().write([&](SQLiteDatabase& database) { database.run(sql, values); });
    }
    // The argument is put into the SQL text as it stands, so it must be a fixed table name from
    // the test.
    int count(std::string_view rows) const {
        return *library.database().read([&](SQLiteDatabase& database) {
            return database.value<int>(fmt::format("SELECT COUNT(*) FROM {}", rows));
        });
    }

    const TemporaryFolder folder;
    LocalLibrary library{folder / "library"};
    const PostSourceInfo source =
        library.postSourceInfo(library.importAudio(writeSound(folder / "a.wav", tone(440, 0.1))).id);
    const std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    ProviderSettingsStore store{library, credentials};
    ProviderJobPins pins{store};
};

TEST_F(JobPins, AReplacedKeyServesItsJobUntilThePinGoes) {
    const auto began = saveProvider(store, geminiFields(), "old");
    const auto job = newJob();
    pins.beginPostJob(began, store.lease(transcription), job);
    saveProvider(store, compatibleFields(transcription), "new");

    ProviderSettingsStore restarted(library, credentials);
    // The replaced key stays pending, since the pin in the database holds it although this store
    // never gave out a lease.
    EXPECT_EQ(restarted.cleanup(), 1u);
    {
        // The block ends the lease before the last cleanup, which could not remove the key while a
        // lease still held it.
        const auto lease = ProviderJobPins(restarted).pinnedPostLease(job.jobID);
        EXPECT_EQ(lease.configuration(), began);
        EXPECT_EQ(restarted.read(lease, began.fields().http), "old");
    }
    run("DELETE FROM provider_job_pins");
    EXPECT_ERROR(ProviderStoreError::invalidCredential, pins.pinnedPostLease(job.jobID));
    EXPECT_EQ(restarted.cleanup(), 0u);
}

TEST_F(JobPins, AContinuedJobTakesOverTheUnbrokenBeginning) {
    const auto saved = store.snapshot().configurations.at(transcription);
    const auto local = saved.startingInitialLocalPost({"zh_CN", XASRModel::offline});
    const auto first = newJob();
    pins.beginPostJob(local, std::nullopt, first);
    // Four chunks of 100 frames follow each other without a gap, but the one at 200 carries a
    // foreign fingerprint. The unbroken beginning is therefore 0 to 200, and the chunk at 300 does
    // not count although it is sound itself.
    for (const int start : {0, 100, 200, 300})
        run("INSERT INTO post_chunks(id,job_id,start_frame,frames,reached_end,state,result,source_fingerprint,"
            "audio_digest) VALUES(?,?,?,100,0,'complete',x'7b7d',?,?)",
            {Uuid::random(), first.jobID, start, start == 200 ? std::string(64, 'f') : source.fingerprint,
             std::string(64, 'd')});
    run("INSERT INTO post_chunk_outlines SELECT id,'outlined' FROM post_chunks");

    auto second = newJob();
    second.continuing = first.jobID;
    // The first job has not ended yet, so nothing may continue it.
    EXPECT_ERROR(PostTranscriptionError::conflict, pins.beginPostJob(local, std::nullopt, second));
    run("UPDATE post_jobs SET status='cancelled'");
    // The confirmed start must be exactly where the unbroken beginning ends; 201 is refused and
    // leaves no second job row.
    second.confirmedStart = 201;
    EXPECT_ERROR(PostRetryError::rangeChanged, pins.beginPostJob(local, std::nullopt, second));
    EXPECT_EQ(count("post_jobs"), 1);
    second.confirmedStart = 200;
    pins.beginPostJob(local, std::nullopt, second);
    // The four chunks of the first job stay, and the two before 200 are added for the second: 4 +
    // 2 = 6.
    EXPECT_EQ(count("post_chunks"), 6);
    // A chunk taken over keeps the outline of its text, which is the same.
    EXPECT_EQ(count("post_chunk_outlines"), 6);
    EXPECT_EQ(count("provider_job_pins"), 0);
}

TEST_F(JobPins, AKeylessJobMustMatchTheSettingsAndTheRecording) {
    auto fields = store.snapshot().configurations.at(transcription).fields();
    fields.managedOrigin = "https://hosted.example";
    const auto hosted = store.save(draftOf(store, fields)).configuration;
    // The saved configuration itself is not accepted for a job; the form that
    // postJobConfiguration() returns is, provided that the recording is not deleted.
    EXPECT_ERROR(PostTranscriptionError::conflict, pins.beginPostJob(hosted, std::nullopt, newJob()));
    library.softDelete(source.recordingID);
    EXPECT_ERROR(PostTranscriptionError::conflict,
                 pins.beginPostJob(hosted.postJobConfiguration(), std::nullopt, newJob()));
    library.restore(source.recordingID);
    pins.beginPostJob(hosted.postJobConfiguration(), std::nullopt, newJob());
}

TEST_F(JobPins, OneLiveJobRunsAndOnlyOnTheSavedSettings) {
    const auto local = store.snapshot().configurations.at(realtime);
    pins.beginLocalRealtimeJob(local, newRun(local));
    const auto cloud = saveProvider(store, ProviderFields(realtime));
    const auto lease = store.lease(realtime);
    EXPECT_ERROR(RealtimeError::busy, pins.beginRealtimeJob(lease, newRun(cloud)));
    // Imitates the end of the local run, which frees the place for another live job.
    run("UPDATE realtime_jobs SET active_run=NULL");
    EXPECT_ERROR(ProviderStoreError::conflict, pins.beginLocalRealtimeJob(local, newRun(local)));
    // The lease is current, but the run names the revision of the local configuration.
    EXPECT_ERROR(ProviderStoreError::invalidCredential, pins.beginRealtimeJob(lease, newRun(local)));
    pins.beginRealtimeJob(lease, newRun(cloud));
    EXPECT_EQ(count("provider_live_pins"), 1);
}

TEST_F(JobPins, ASummaryJobIsPinnedWithItsRow) {
    const auto began = saveProvider(store, compatibleFields(summary));
    const auto lease = store.lease(summary);
    const auto id = Uuid::random();
    const auto insert = [&](SQLiteDatabase& database, const ProviderConfiguration& configuration) {
        // The id is bound once and used for two columns through ?1.
        database.run("INSERT INTO summary_jobs VALUES(?1,?2,x'7b7d',?3,'',1,'running',?1,0,0,0)",
                     {id, source.recordingID, Blob{configuration.encoded()}});
    };
    pins.beginSummaryJob(lease, id, insert);
    // Saving the same fields again already makes the lease stale for new jobs, while the pinned
    // job keeps the configuration it began with.
    store.save(draftOf(store, compatibleFields(summary)));
    EXPECT_EQ(pins.pinnedSummaryLease(id).configuration(), began);
    EXPECT_ERROR(ProviderStoreError::conflict, pins.beginSummaryJob(lease, Uuid::random(), insert));
}

} // namespace
} // namespace orvane::test
