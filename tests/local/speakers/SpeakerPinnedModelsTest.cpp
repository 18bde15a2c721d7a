/*
 * Checks that a speaker model manifest is accepted only when both its size and its SHA-256 digest
 * fit, first on bytes in memory through decode, then on a bundle folder through load. The first
 * two tests build their bytes from one manifest value, so a successful read must give back an
 * equal one. The last test reads the program's own bundle.
 */
#include "local/speakers/SpeakerPinnedModels.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "platform/files/Files.h"
#include "platform/files/Places.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using enum SpeakerError;
using Manifest = SpeakerModelManifest;

Manifest manifest() {
    return {std::string(Manifest::revision),
            std::string(Manifest::sdkVersion),
            {{"embedding.onnx", 10, std::string(64, 'a')}, {"segmentation.onnx", 20, std::string(64, 'b')}}};
}

// The manifest's JSON, padded with spaces to `size` bytes.
std::string padded(std::size_t size) {
    // The resize cuts as well as pads, so the size must be at least the length of the JSON for the
    // result to stay readable.
    std::string bytes = writeJson(manifest().toJson());
    bytes.resize(size, ' ');
    return bytes;
}

TEST(SpeakerPinnedModels, OnlyTheManifestOfThisBuildIsAccepted) {
    const auto full = padded(SpeakerPinnedModels::manifestLimit);
    EXPECT_EQ(SpeakerPinnedModels::decode(full, sha256Hex(full)), manifest());

    // The digest is that of these very bytes, so the one byte over the limit is what causes the
    // refusal.
    const auto over = padded(SpeakerPinnedModels::manifestLimit + 1);
    EXPECT_ERROR(invalidModel, SpeakerPinnedModels::decode(over, sha256Hex(over)));
    auto changed = full;
    changed[3] ^= 1;
    EXPECT_ERROR(invalidModel, SpeakerPinnedModels::decode(changed, sha256Hex(full)));
    // Not JSON, but pinned: the digest passes, and the decoding fails.
    EXPECT_THROW(SpeakerPinnedModels::decode("{", sha256Hex("{")), std::exception);
}

TEST(SpeakerPinnedModels, TheBundleHoldsTheManifestAndTheModelFolder) {
    const TemporaryFolder folder;
    const Path& bundle = folder.path();
    EXPECT_ERROR(invalidModel, SpeakerPinnedModels::load(bundle, std::string(64, 'a')));
    EXPECT_ERROR(modelMissing, SpeakerPinnedModels::bundledDirectory(bundle));

    std::filesystem::create_directories(bundle / "share/orvane/speaker-models/standard");
    const auto bytes = padded(600);
    replaceFile(SpeakerPinnedModels::manifestPath(bundle), bytes);
    EXPECT_EQ(SpeakerPinnedModels::load(bundle, sha256Hex(bytes)), manifest());
    EXPECT_ERROR(invalidModel, SpeakerPinnedModels::load(bundle, std::string(64, 'a')));
    replaceFile(SpeakerPinnedModels::manifestPath(bundle), padded(SpeakerPinnedModels::manifestLimit + 1));
    EXPECT_ERROR(invalidModel, SpeakerPinnedModels::load(bundle, sha256Hex(bytes)));
    // The folder is found though no model file was put in it: this call does not look for the
    // files that the manifest names.
    EXPECT_EQ(SpeakerPinnedModels::bundledDirectory(bundle), bundle / "share/orvane/speaker-models/standard");
}

TEST(SpeakerPinnedModels, TheBuildPinsTheManifestThatItShips) {
    EXPECT_EQ(SpeakerPinnedModels::load(places::bundle()).kind(), SpeakerModelKind::community);
}

} // namespace
} // namespace orvane::test
