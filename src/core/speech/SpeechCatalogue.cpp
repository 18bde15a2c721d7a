/*
 * Reads the catalogue of downloadable models and answers questions about its packages. parse()
 * refuses bad names, sizes and offsets, but lets missing digests pass; hasDigests() tells those
 * packages apart.
 */
#include "core/speech/SpeechCatalogue.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/models/ModelRedirects.h"

namespace orvane {

namespace {

// "a/b" passes, while "/a", "a//b" and "a/../b" do not.
bool staysInside(std::string_view path) {
    return std::ranges::none_of(text::split(path, "/"),
                                [](std::string_view part) { return isOneOf(part, "", ".", ".."); });
}

void validate(const ModelPackage& model) {
    require(staysInside(model.package) && model.rangeBytes.value_or(1) > 0, JsonError::outOfRange);
    std::int64_t position = 0;
    for (const ModelFile& file : model.files) {
        require(staysInside(file.name) && file.size > 0, JsonError::outOfRange);
        if (model.archive) {
            // An empty optional compares less than any number, so a file without an offset fails
            // here and the next line may dereference it. Files must be listed in archive order
            // without overlap: after 100 bytes at 0, the next begins at 100 or later.
            require(model.archive->size > 0 && file.offset >= position, JsonError::outOfRange);
            position = *file.offset + file.size;
        }
    }
}

} // namespace

std::int64_t ModelPackage::downloadSize() const {
    if (archive)
        return archive->size;
    std::int64_t total = 0;
    for (const ModelFile& file : files)
        total += file.size;
    return total;
}

bool ModelPackage::hasDigests() const {
    // A package without files has no digests, which covers the empty one that operator[] returns
    // for an unlisted model.
    return !files.empty() && std::ranges::all_of(files, isSha256Hex, &ModelFile::sha256) &&
           (!archive || isSha256Hex(archive->sha256));
}

bool ModelPackage::permitsRedirect(std::string_view address, int hop) const {
    const std::vector<std::string_view> hosts(redirectHosts.begin(), redirectHosts.end());
    return permitsModelRedirect(address, hop, hosts);
}

SpeechCatalogue SpeechCatalogue::parse(std::string_view json) {
    auto catalogue = decodeJson<SpeechCatalogue>(json);
    validate(catalogue.languagePack);
    for (const auto& [name, model] : catalogue.models)
        validate(model);
    return catalogue;
}

const ModelPackage& SpeechCatalogue::operator[](XASRModel model) const {
    // Static, so that the returned reference stays valid.
    static const ModelPackage unlisted;
    const auto found = models.find(std::string(rawValue(model)));
    return found == models.end() ? unlisted : found->second;
}

} // namespace orvane
