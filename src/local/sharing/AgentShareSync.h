#pragma once

#include "agent_share/live/LiveAudioFeed.h"
#include "base/ScopeExit.h"

#include <memory>
#include <mutex>

namespace orvane {

class LocalLibrary;

// Keeps the shared directory in line with one library. While it lives, a commit that withdraws audio has removed that
// audio before its write returns, and no publication that began before a change of rights can become the live one.
class AgentShareSync {
public:
    // Creates the directory, and fails unless it can be written. Blocking.
    AgentShareSync(std::shared_ptr<LocalLibrary> library, Path directory);

    const Path& directory() const { return directory_; }
    const std::shared_ptr<LiveAudioFeed>& liveAudio() const { return liveAudio_; }

    // Publishes what is shared now. Blocking, one call at a time. Fails with AgentShareWriter::Conflict::staleRevision
    // when the rights keep changing under it.
    void rebuild(const std::stop_token& stop = {});

private:
    void publish(std::int64_t generation, const std::stop_token& stop);
    std::uint64_t revision() const;
    void enforceRights();

    const std::shared_ptr<LocalLibrary> library_;
    const Path directory_;
    const std::shared_ptr<LiveAudioFeed> liveAudio_ = std::make_shared<LiveAudioFeed>();
    mutable std::mutex mutex_;
    // Raised by each commit that may change who can read what.
    std::uint64_t revision_ = 0;
    ScopeExit observation_;
};

} // namespace orvane
