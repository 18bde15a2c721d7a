/*
 * Builds the model's description from fixed paths below the bundle, reading the manifest through a
 * size limit and naming the folder of model files without checking that it exists.
 */
#include "local/speakers/StandardSpeakerModel.h"

#include "local/speakers/SpeakerSDKAdapter.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

constexpr std::size_t longestSettings = 16'384;

} // namespace

StandardSpeakerModel StandardSpeakerModel::inBundle(const std::filesystem::path& bundle) {
    const auto folder = bundle / "share/orvane/speaker-models";
    return {SpeakerModelManifest::fromJson(readFile(folder / "manifest.json", longestSettings)), folder / "standard",
            speakerClusteringThreshold(folder / "clustering.json")};
}

} // namespace orvane
