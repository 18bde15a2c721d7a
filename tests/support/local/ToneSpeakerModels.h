#pragma once

#include "local/speakers/SpeakerModelStore.h"
#include "platform/files/Files.h"

namespace orvane::test {

// The standard speaker model made of tiny models that the real toolkit loads: each of the tones 300, 1200 and 3000 Hz
// is a voice. Written to a bundle folder and installed into a store of its own, as the application does.
class ToneSpeakerModels {
public:
    ToneSpeakerModels();

    const Path& bundle() const { return bundle_; }
    const SpeakerModelManifest& manifest() const { return *manifest_; }
    std::shared_ptr<SpeakerModelStore> store;

private:
    TemporaryFolder folder_;
    Path bundle_;
    std::optional<SpeakerModelManifest> manifest_;
};

} // namespace orvane::test
