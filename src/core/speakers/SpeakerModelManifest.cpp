/*
 * Describes the files of a speaker model and admits only known sets of them. The constructors do
 * the checking, so a manifest read from JSON passes the same rules as one built in code. The
 * community kind has two files at fixed paths, the nemotron kind exactly one built-in file. From a
 * checked manifest come its JSON, the digest of that JSON and the download addresses.
 */
#include "core/speakers/SpeakerModelManifest.h"

#include "base/Error.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "core/models/ModelRedirects.h"
#include "core/speakers/SpeakerError.h"

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

// Beyond this the manifest cannot be one of ours, and its digest is not worth computing.
constexpr std::size_t longestManifest = 16'384;

// The same limit holds for a single file and for the sum of a manifest's files.
std::int64_t limitOf(SpeakerModelKind kind) {
    return kind == SpeakerModelKind::nemotron ? SpeakerModelManifest::nemotronBytes
                                              : SpeakerModelManifest::maximumBytes;
}

} // namespace

SpeakerModelFile::SpeakerModelFile(std::string path, std::int64_t size, std::string sha256)
    : path(std::move(path)), size(size), sha256(std::move(sha256)) {
    // `this->` is needed: the parameter of the same name has already been moved from. The path
    // decides which size limit applies.
    const bool nemotron = this->path == SpeakerModelManifest::nemotronPath;
    require(nemotron || SpeakerModelManifest::paths().contains(this->path), SpeakerError::invalidModel);
    require(size > 0 && size <= limitOf(nemotron ? SpeakerModelKind::nemotron : SpeakerModelKind::community),
            SpeakerError::invalidModel);
    require(isSha256Hex(this->sha256), SpeakerError::invalidModel);
}

Json SpeakerModelFile::toJson() const {
    return Json{{"path", path}, {"size", size}, {"sha256", sha256}};
}

SpeakerModelFile SpeakerModelFile::fromJson(const Json& json) {
    return {field<std::string>(json, "path"), field<std::int64_t>(json, "size"), field<std::string>(json, "sha256")};
}

const std::set<std::string>& SpeakerModelManifest::paths() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::set<std::string> standard{std::string(embeddingPath), std::string(segmentationPath)};
    return standard;
}

SpeakerModelManifest::SpeakerModelManifest(std::string pinnedRevision, std::string runtime,
                                           std::vector<SpeakerModelFile> files, Kind kind)
    : revision_(std::move(pinnedRevision)), sdkVersion_(std::move(runtime)), files_(std::move(files)), kind_(kind) {
    if (kind == Kind::community) {
        std::set<std::string> named;
        for (const auto& file : files_)
            named.insert(file.path);
        // The count and the set are both needed. Two entries for the same path have the right
        // count but only one name; an extra duplicate has the right names but too high a count.
        // Sizes and digests are not fixed for this kind.
        require(revision_ == SpeakerModelManifest::revision && sdkVersion_ == SpeakerModelManifest::sdkVersion &&
                    files_.size() == paths().size() && named == paths(),
                SpeakerError::invalidModel);
    } else {
        // Here path, size and digest are all given, so the one file must equal the built-in one.
        require(revision_ == nemotronRevision && sdkVersion_ == nemotronSdkVersion && files_.size() == 1 &&
                    files_.front() ==
                        SpeakerModelFile(std::string(nemotronPath), nemotronBytes, std::string(nemotronSHA256)),
                SpeakerError::invalidModel);
    }
    for (const auto& file : files_) {
        // The first condition comes before the addition and keeps it from overflowing.
        require(file.size <= std::numeric_limits<std::int64_t>::max() - totalBytes_ &&
                    totalBytes_ + file.size <= limitOf(kind),
                SpeakerError::resourceLimit);
        totalBytes_ += file.size;
    }
    // Gives the list one order, so that the digest does not depend on the order in which the files
    // were passed.
    std::ranges::sort(files_, {}, &SpeakerModelFile::path);
}

SpeakerModelManifest SpeakerModelManifest::fromJson(std::string_view text) {
    const auto json = parseJson(text);
    const auto& entries = member(json, "files");
    require(entries.is_array(), JsonError::wrongType);
    std::vector<SpeakerModelFile> files;
    for (const auto& entry : entries) {
        // Checked before the entry is read, so a long list stops at its third entry instead of
        // being parsed to the end.
        require(files.size() < paths().size(), SpeakerError::resourceLimit);
        files.push_back(SpeakerModelFile::fromJson(entry));
    }
    auto pinned = field<std::string>(json, "revision");
    auto runtime = field<std::string>(json, "sdkVersion");
    // A manifest without a kind is a community one, which matches what toJson() leaves out.
    const auto kind = field<std::optional<Kind>>(json, "kind").value_or(Kind::community);
    SpeakerModelManifest manifest(std::move(pinned), std::move(runtime), std::move(files), kind);
    // The stated total has to agree with the sum of the sizes; the manifest itself uses the sum.
    require(field<std::int64_t>(json, "totalBytes") == manifest.totalBytes(), SpeakerError::invalidModel);
    return manifest;
}

Json SpeakerModelManifest::toJson() const {
    auto json = Json{{"revision", revision_}, {"sdkVersion", sdkVersion_}, {"totalBytes", totalBytes_}};
    json["files"] = orvane::toJson(files_);
    // Written for nemotron only. Adding it for the community kind would change the JSON and with
    // it the digest.
    if (kind_ == Kind::nemotron)
        json["kind"] = rawValue(kind_);
    return json;
}

SpeakerModelManifest SpeakerModelManifest::nemotron() {
    return {std::string(nemotronRevision),
            std::string(nemotronSdkVersion),
            {SpeakerModelFile(std::string(nemotronPath), nemotronBytes, std::string(nemotronSHA256))},
            Kind::nemotron};
}

// Covers the exact bytes written, including the escaped slashes. Any change to toJson() or to the
// writer's format gives the same model another digest, and voiceprints are compared only when the
// model digests are equal.
std::string SpeakerModelManifest::digest() const {
    const auto bytes = writeJson(toJson(), Slashes::escaped);
    require(bytes.size() <= longestManifest, SpeakerError::resourceLimit);
    return sha256Hex(bytes);
}

// Returned by value, since the nemotron set is made on the spot.
std::set<std::string> SpeakerModelManifest::allowedPaths() const {
    return kind_ == Kind::nemotron ? std::set<std::string>{std::string(nemotronPath)} : paths();
}

// The revision is part of the address, and the constructor has already held it to the built-in
// value for the kind.
std::string SpeakerModelManifest::url(const SpeakerModelFile& file) const {
    const auto repository =
        kind_ == Kind::nemotron ? speakerModelHosting::nemotronRepository : speakerModelHosting::standardRepository;
    return fmt::format("https://{}/{}/resolve/{}/{}", speakerModelHosting::host, repository, revision_, file.path);
}

bool SpeakerModelManifest::permitsRedirect(std::string_view address, int hop) {
    return permitsModelRedirect(address, hop, speakerModelHosting::redirectHosts);
}

} // namespace orvane
