/*
 * Checks the manifest that fixes which speaker model files may be downloaded, from where and at
 * what size. File entries validate themselves first, then the manifest checks the set, the
 * versions and the total, and decoding JSON passes through the same rules. The digest follows from
 * the content, so equal manifests share one. Redirects are judged separately, by address and hop
 * number.
 */
#include "core/speakers/SpeakerModelManifest.h"

#include "base/Json.h"
#include "core/speakers/SpeakerError.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using enum SpeakerError;
using Manifest = SpeakerModelManifest;

const std::string hash(64, 'c');

// The default sizes add up to 5,992,913 + 26,530,550 = 32,523,463 bytes, exactly maximumBytes.
// Tests shift one size by a single byte to land on either side of that limit.
std::vector<SpeakerModelFile> standardFiles(std::int64_t segmentation = 5'992'913,
                                            std::int64_t embedding = 26'530'550) {
    return {{std::string(Manifest::segmentationPath), segmentation, hash},
            {std::string(Manifest::embeddingPath), embedding, hash}};
}

Json standardJson() {
    return Manifest(std::string(Manifest::revision), std::string(Manifest::sdkVersion), standardFiles()).toJson();
}

TEST(SpeakerModelManifest, TheStandardModelIsSortedAddedUpAndWrittenWithoutItsKind) {
    const Manifest manifest(std::string(Manifest::revision), std::string(Manifest::sdkVersion), standardFiles());
    // The files were given with segmentation first, so this shows that the manifest sorts them by
    // path.
    EXPECT_EQ(manifest.files().front().path, "embedding.onnx");
    EXPECT_EQ(manifest.totalBytes(), Manifest::maximumBytes);
    // The standard kind is left out of the JSON, and decoding must take its absence to mean the
    // standard model.
    EXPECT_EQ(findMember(manifest.toJson(), "kind"), nullptr);
    EXPECT_EQ(Manifest::fromJson(writeJson(manifest.toJson())), manifest);
    EXPECT_EQ(manifest.digest(), Manifest::fromJson(writeJson(manifest.toJson())).digest());
    // One byte less is still a valid manifest, because the standard sizes are capped only in
    // total, but its digest must differ.
    EXPECT_NE(manifest.digest(),
              Manifest(std::string(Manifest::revision), std::string(Manifest::sdkVersion), standardFiles(5'992'912))
                  .digest());
    EXPECT_EQ(manifest.url(manifest.files().front()),
              "https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/" +
                  std::string(Manifest::revision) + "/embedding.onnx");
    EXPECT_EQ(manifest.allowedPaths(), Manifest::paths());
}

TEST(SpeakerModelManifest, OnlyThePinnedVersionIsAccepted) {
    const auto revision = std::string(Manifest::revision);
    const auto sdk = std::string(Manifest::sdkVersion);
    auto one = standardFiles();
    one.pop_back();
    auto twice = standardFiles();
    // The duplicate keeps the count at two, so counting files would not be enough to notice that
    // one is missing.
    twice[1] = twice[0];
    EXPECT_ERROR(invalidModel, Manifest(revision, sdk, one));
    EXPECT_ERROR(invalidModel, Manifest(revision, sdk, twice));
    EXPECT_ERROR(invalidModel, Manifest(revision, "1.13.5", standardFiles()));
    EXPECT_ERROR(invalidModel, Manifest(std::string(40, 'f'), sdk, standardFiles()));
    // One byte over the total is a resource limit, not an invalid model, though both files are
    // acceptable on their own.
    EXPECT_ERROR(resourceLimit, Manifest(revision, sdk, standardFiles(5'992'914)));

    // A file entry needs a known path, a positive size within the total limit, and a hash in
    // lower-case hex.
    EXPECT_ERROR(invalidModel, SpeakerModelFile("tokens.txt", 1, hash));
    EXPECT_ERROR(invalidModel, SpeakerModelFile("embedding.onnx", 0, hash));
    EXPECT_ERROR(invalidModel, SpeakerModelFile("embedding.onnx", 1, std::string(64, 'C')));
    EXPECT_ERROR(invalidModel, SpeakerModelFile("embedding.onnx", Manifest::maximumBytes + 1, hash));

    const auto nemotron = Manifest::nemotron();
    EXPECT_EQ(rawValue(nemotron.kind()), "nemotron");
    EXPECT_EQ(Manifest::fromJson(writeJson(nemotron.toJson())), nemotron);
    // Unlike the standard files, this model has a fixed size: even one byte less is refused.
    EXPECT_ERROR(invalidModel,
                 Manifest(std::string(Manifest::nemotronRevision), std::string(Manifest::nemotronSdkVersion),
                          {{std::string(Manifest::nemotronPath), Manifest::nemotronBytes - 1,
                            std::string(Manifest::nemotronSHA256)}},
                          SpeakerModelKind::nemotron));
}

TEST(SpeakerModelManifest, DecodingChecksTheFileCountFirstAndTheTotalLast) {
    auto json = standardJson();
    // Every file is valid here; only the declared total disagrees with their sum.
    json["totalBytes"] = Manifest::maximumBytes - 1;
    EXPECT_ERROR(invalidModel, Manifest::fromJson(writeJson(json)));

    json = standardJson();
    // This JSON has two faults, a third file and a numeric revision. Getting resourceLimit shows
    // that the count is checked before the revision is read.
    json["files"].push_back(json["files"][0]);
    json["revision"] = 7;
    EXPECT_ERROR(resourceLimit, Manifest::fromJson(writeJson(json)));

    json = standardJson();
    json["kind"] = "other";
    EXPECT_ERROR(JsonError::outOfRange, Manifest::fromJson(writeJson(json)));
}

TEST(SpeakerModelManifest, RedirectsStayOnTheSiteOverHttps) {
    struct Case {
        std::string_view address;
        int hop;
        bool followed;
    };
    // Hops 1 to 5 are followed, 0 and 6 are not. Host case and an explicit port 443 make no
    // difference, while plain http, another port, user information, a fragment or a foreign host
    // stops the redirect.
    for (const auto& [address, hop, followed] : std::initializer_list<Case>{
             {"https://cdn-lfs.hf.co/repos/a/b?x=1", 1, true},
             {"https://CDN-LFS.HF.CO/a", 5, true},
             {"https://huggingface.co:443/a", 2, true},
             {"https://huggingface.co/a", 0, false},
             {"https://huggingface.co/a", 6, false},
             {"http://huggingface.co/a", 1, false},
             {"https://huggingface.co:8443/a", 1, false},
             {"https://user@huggingface.co/a", 1, false},
             {"https://huggingface.co/a#part", 1, false},
             {"https://example.org/a", 1, false},
         })
        EXPECT_EQ(Manifest::permitsRedirect(address, hop), followed) << address << " " << hop;
}

} // namespace
} // namespace orvane::test
