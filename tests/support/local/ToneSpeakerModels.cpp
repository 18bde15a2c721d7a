/*
 * Builds the fixture wholly in the constructor: a Python script writes the bundle, a manifest is
 * computed from it, and the store is filled from that bundle through a transport checked against
 * the same manifest.
 */
#include "support/local/ToneSpeakerModels.h"

#include "base/Sha256.h"
#include "local/speakers/BundledSpeakerModelTransport.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

ToneSpeakerModels::ToneSpeakerModels() : bundle_(folder_ / "speakers") {
    if (ChildProcess({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/tone_models.py", folder_.path()}).wait() !=
        0)
        throw std::runtime_error("tone_models.py failed");
    std::vector<SpeakerModelFile> files;
    for (const auto& path : SpeakerModelManifest::paths()) {
        // Size and digest come from the bytes just written, so the manifest fits whatever the
        // script produced.
        const auto bytes = readFile(bundle_ / path);
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    }
    manifest_.emplace(std::string(SpeakerModelManifest::revision), std::string(SpeakerModelManifest::sdkVersion),
                      std::move(files));
    store = std::make_shared<SpeakerModelStore>(folder_ / "SpeakerModels", *manifest_);
    BundledSpeakerModelTransport transport(bundle_, *manifest_);
    store->install(transport, {});
}

} // namespace orvane::test
