#pragma once

#include "base/FoldedText.h"
#include "base/JsonFields.h"
#include "base/Uuid.h"
#include "core/summary/SummaryError.h"

// The frozen text that a summary is made from. Offsets are UTF-8 bytes, and ranges are open at their end.
namespace orvane {

ORVANE_ENUM(SummarySourceKind, post, live);

// The stretch of the whole transcript that a summary covers.
struct SummaryScope {
    std::int64_t start = 0;
    std::int64_t end = 0;
    ORVANE_JSON_FIELDS(start, end)

    bool operator==(const SummaryScope&) const = default;
};

// The same as the user gives it: characters counted from 1, the last one included.
struct SummaryTextRange {
    std::int64_t first = 0;
    std::int64_t last = 0;

    static SummaryTextRange initial(std::int64_t characterCount);
    // Fails with invalidScope when the range does not fit `text`.
    SummaryScope utf8Scope(std::string_view text) const;

    bool operator==(const SummaryTextRange&) const = default;
};

// A timed sentence, and where it lies in the part or unit that holds it.
struct SummarySeek {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> byteStart;
    std::optional<std::int64_t> byteEnd;
    ORVANE_JSON_FIELDS(text, start, end, byteStart, byteEnd)

    bool operator==(const SummarySeek&) const = default;
};

// A piece of transcript. Parts are joined as they are, so each brings its own line breaks.
struct SummarySourcePart {
    std::string origin;
    std::string text;
    std::vector<SummarySeek> seek;
    // Where `text` begins in the text that `origin` names.
    std::optional<std::int64_t> originalByteOffset;
    ORVANE_JSON_FIELDS(origin, text, seek, originalByteOffset)

    bool operator==(const SummarySourcePart&) const = default;
};

// Where a stretch of a unit came from.
struct SummaryLocation {
    std::string origin;
    std::int64_t sourceStart = 0;
    std::int64_t sourceEnd = 0;
    std::int64_t unitStart = 0;
    std::int64_t unitEnd = 0;
    ORVANE_JSON_FIELDS(origin, sourceStart, sourceEnd, unitStart, unitEnd)

    bool operator==(const SummaryLocation&) const = default;
};

// The text of one extract request.
struct SummaryUnit {
    std::string id;
    std::string origin;
    std::string text;
    std::vector<SummarySeek> seek;
    std::vector<SummaryLocation> locations;
    ORVANE_JSON_FIELDS(id, origin, text, seek, locations)

    // The one timed sentence that holds the only occurrence of `quote`.
    std::optional<SummarySeek> seekOf(std::string_view quote) const;

    bool operator==(const SummaryUnit&) const = default;
};

// Equal manifests are the same source; a stored summary is old when its manifest can no longer be rebuilt.
struct SummaryManifest {
    static constexpr std::int64_t maximumSourceBytes = 98'304;
    static constexpr std::int64_t maximumUnitBytes = 8192;

    struct Source {
        Uuid recordingID;
        SummarySourceKind kind = SummarySourceKind::post;
        std::string version;
        std::string audioFingerprint;
        std::vector<SummarySourcePart> parts;
        std::optional<SummaryScope> scope;
        // The parts are already cut to the scope, which then only records where they lay.
        bool partsAlreadyApplied = false;
    };

    // Fails with scopeRequired when the user must choose a shorter range, and otherwise with invalidSource.
    static SummaryManifest make(const Source& source);

    Uuid recordingID;
    SummarySourceKind kind = SummarySourceKind::post;
    std::string version;
    std::string audioFingerprint;
    std::optional<SummaryScope> scope;
    std::vector<SummaryUnit> units;
    std::string fingerprint;
    ORVANE_JSON_FIELDS(recordingID, kind, version, audioFingerprint, scope, units, fingerprint)

    // For one that was read back. Fails with invalidSource.
    void validate() const;
    std::int64_t byteCount() const;
    // Null when there is none.
    const SummaryUnit* unit(std::string_view id) const;
    std::optional<SummarySeek> seekOf(std::string_view unitID, std::string_view quote) const;

    bool operator==(const SummaryManifest&) const = default;
};

// Where `quote` lies in `text`, provided that it occurs there once and no equivalent spelling occurs elsewhere.
std::optional<ByteRange> uniqueExcerptRange(std::string_view quote, std::string_view text);
// Whether `quote` has no one place in `text` because it, or an equivalent spelling, occurs there more than once.
bool occursMoreThanOnce(std::string_view quote, std::string_view text);

} // namespace orvane
