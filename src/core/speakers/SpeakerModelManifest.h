#pragma once

#include "base/Enum.h"
#include "base/JsonFields.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One file of a speaker model, as the model's pin names it.
struct SpeakerModelFile {
    // Fails with SpeakerError::invalidModel for a path that no model has, a size of 0 or beyond the model's limit, or
    // a digest that is not 64 lower-case hexadecimal digits.
    SpeakerModelFile(std::string path, std::int64_t size, std::string sha256);

    Json toJson() const;
    static SpeakerModelFile fromJson(const Json& json);

    bool operator==(const SpeakerModelFile&) const = default;

    // Relative to the model's folder, "/"-separated.
    std::string path;
    std::int64_t size;
    std::string sha256;
};

ORVANE_ENUM(SpeakerModelKind, community, nemotron);

// Exactly the model version that this build supports: the standard model, which ships in the bundle, or the
// enhanced one, which is downloaded on request. Any other revision, runtime or file set is refused.
class SpeakerModelManifest {
public:
    using Kind = SpeakerModelKind;

    // The standard model: a segmentation and an embedding model of the diarization toolkit. They are published apart,
    // from a branch and from a release, so `revision` is ours and names this pairing of the two.
    static constexpr std::string_view revision = "171b92fbf1ae4f91baed0f0cb39ab7f9cb97d40b";
    static constexpr std::string_view sdkVersion = "1.13.4";
    static constexpr std::string_view segmentationPath = "segmentation.onnx";
    static constexpr std::string_view embeddingPath = "embedding.onnx";
    // The largest total, and so the largest file, of the standard model.
    static constexpr std::int64_t maximumBytes = 32'523'463;

    static constexpr std::string_view nemotronPath = "Nemotron-3-Diarization.q8_0.gguf";
    static constexpr std::int64_t nemotronBytes = 107'012'128;
    // The enhanced model's digest and revision are not published with this build: these zeros match no file, so its
    // download is refused until a distributor fills in the real pins.
    static constexpr std::string_view nemotronSHA256 =
        "0000000000000000000000000000000000000000000000000000000000000000";
    static constexpr std::string_view nemotronRevision = "0000000000000000000000000000000000000000";
    static constexpr std::string_view nemotronSdkVersion = "nemo-speech-0.2.0-v3-offline";

    // The standard model's file paths.
    static const std::set<std::string>& paths();

    // Sorts the files by path and adds up their sizes. Fails with SpeakerError::invalidModel unless it is exactly the
    // pinned version of `kind`, or with resourceLimit when the sizes add up beyond its limit.
    SpeakerModelManifest(std::string pinnedRevision, std::string runtime, std::vector<SpeakerModelFile> files,
                         Kind kind = Kind::community);

    // The form of the manifest file in the bundle. Fails as the constructor does, or with Error<JsonError>.
    static SpeakerModelManifest fromJson(std::string_view json);
    Json toJson() const;
    static SpeakerModelManifest nemotron();

    // The identity of an installed model version: the SHA-256 of the canonical JSON form.
    std::string digest() const;

    std::set<std::string> allowedPaths() const;
    // Where `file` is downloaded from.
    std::string url(const SpeakerModelFile& file) const;
    // Whether a model download follows its `hop`th redirect (from 1) to `address`.
    static bool permitsRedirect(std::string_view address, int hop);

    // By path.
    const std::vector<SpeakerModelFile>& files() const { return files_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    Kind kind() const { return kind_; }

    bool operator==(const SpeakerModelManifest&) const = default;

private:
    std::string revision_;
    std::string sdkVersion_;
    std::vector<SpeakerModelFile> files_;
    std::int64_t totalBytes_ = 0;
    Kind kind_;
};

// The settings of where models come from.
namespace speakerModelHosting {
inline constexpr std::string_view host = "huggingface.co";
inline constexpr std::string_view standardRepository = "csukuangfj/sherpa-onnx-pyannote-segmentation-3-0";
inline constexpr std::string_view nemotronRepository = "nvidia/Nemotron-3-Diarization";
// The site itself, and the hosts that deliver its large files.
inline constexpr std::string_view redirectHosts[] = {
    "huggingface.co",          "hf.co",
    "cdn-lfs.huggingface.co",  "cdn-lfs.hf.co",
    "cdn-lfs-us-1.hf.co",      "cdn-lfs-eu-1.hf.co",
    "cas-bridge.xethub.hf.co", "transfer.xethub.hf.co",
};
} // namespace speakerModelHosting

} // namespace orvane
