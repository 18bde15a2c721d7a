/*
 * Keeps a snapshot and its audio sources in memory for tests to edit, and writes them to the
 * shared directory only on publishing. Recordings added with audio share one id between the
 * snapshot and the audio map. The reader looks at the same directory, so it sees edits only after
 * the next publication.
 */
#pragma once

#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "agent_share/store/AgentShareWriter.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"

namespace orvane::test {

// The shared directory of the test's own home, and a snapshot to publish into it.
struct ShareFixture : testing::Test {
    ~ShareFixture() override { std::filesystem::remove_all(directory); }

    // A later add may move the recordings, so use the returned reference before then.
    ShareRecording& add(std::string title, const std::vector<std::string>& sentences = {}) {
        ShareRecording recording{.id = Uuid::random().string(),
                                 .kind = "meeting",
                                 .title = std::move(title),
                                 .recordedAt = Date{1'767'225'600} + 86400.0 * snapshot.recordings.size()};
        for (const auto& sentence : sentences) {
            // The second sentence runs from 10 to 19 seconds.
            const double start = 10.0 * recording.segments.size();
            recording.segments.push_back({start, start + 9, std::nullopt, sentence});
        }
        return snapshot.recordings.emplace_back(std::move(recording));
    }

    static AgentAudioSource sourceOf(const Path& path) {
        const auto open = [path] { return FileDescriptor::open(path, O_RDONLY); };
        // The extension loses its dot, "kept.M4A" giving "M4A"; a path without one makes substr
        // throw.
        return {hashFile(open()), path.extension().native().substr(1), open};
    }

    Uuid addAudio(const Path& path) {
        const auto id = *Uuid::parse(add(path.filename()).id);
        audio.emplace(id, sourceOf(path));
        snapshot.shareAudio = true;
        return id;
    }

    // The generation advances even when the write throws.
    void publish() { AgentShareWriter::write(snapshot, audio, {directory, ++generation}); }
    void disable() { AgentShareWriter::writeDisabled({directory, ++generation}); }

    std::vector<std::string> files(const Path& below = {}) const {
        return listFolder(openSharedDirectory(directory / below));
    }

    // Declared before the reader, which is initialized from it.
    const Path directory = *sharedDirectory();
    const AgentShareReader reader{directory};
    const TemporaryFolder scratch;
    ShareSnapshot snapshot;
    std::map<Uuid, AgentAudioSource> audio;
    std::int64_t generation = 0;
};

} // namespace orvane::test
