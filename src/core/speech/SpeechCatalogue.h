#pragma once

#include "base/JsonFields.h"
#include "core/live/XASRModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// `unpublished`: the catalogue lacks the digests or the address that an install needs.
ORVANE_ENUM(ModelDownloadError, unpublished, response, length, resourceLimit, redirect, authentication);

struct ModelFile {
    // Relative to the model's folder.
    std::string name;
    std::int64_t size = 0;
    std::string sha256;
    // Where it begins in the decompressed archive.
    std::optional<std::int64_t> offset;
    // Its name on the server, where that differs.
    std::optional<std::string> remoteName;

    ORVANE_JSON_FIELDS(name, size, sha256, offset, remoteName)
};

struct ModelArchive {
    std::int64_t size = 0;
    std::string sha256;

    ORVANE_JSON_FIELDS(size, sha256)
};

// One downloadable model. See docs/formats/speech-models.md.
struct ModelPackage {
    // The name of its folder.
    std::string package;
    // Of the archive, or else of the folder that holds the files.
    std::string url;
    std::vector<std::string> redirectHosts;
    // Larger files are fetched in ranges of this size, each of which may be retried.
    std::optional<std::int64_t> rangeBytes;
    std::optional<ModelArchive> archive;
    std::vector<ModelFile> files;

    ORVANE_JSON_FIELDS(package, url, redirectHosts, rangeBytes, archive, files)

    std::int64_t downloadSize() const;
    // Whether everything in it can be checked. Without that it is neither installed nor loaded.
    bool hasDigests() const;
    // The rule of every model download, over `redirectHosts`. `hop` counts from 1.
    bool permitsRedirect(std::string_view address, int hop) const;
};

struct SpeechCatalogue {
    // The system recognizer's model of Chinese and English.
    ModelPackage languagePack;
    // By raw value.
    std::map<std::string, ModelPackage> models;

    ORVANE_JSON_FIELDS(languagePack, models)

    // Fails with Error<JsonError>, also for a name that would leave its folder.
    static SpeechCatalogue parse(std::string_view json);
    // An empty package for a model that is not listed.
    const ModelPackage& operator[](XASRModel model) const;
};

} // namespace orvane
