/*
 * Links the names that a user gave to speaker labels with the sentences that a summary was made
 * from. Targets are first gathered from the published chunks, and aliases are accepted only for
 * those targets. Each named sentence is then located in its chunk's full text and checked against
 * the pieces that the manifest holds of that chunk. Bad keys and exceeded limits fail the whole
 * call, while a sentence that cannot be matched is just left out.
 */
#include "core/post/ProviderSpeakerNamesRules.h"

#include "base/Sha256.h"
#include "base/Text.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/speakers/SpeakerRules.h"
#include "core/summary/SummaryManifest.h"

#include <map>
#include <set>

namespace orvane::ProviderSpeakerNamesRules {

namespace {

using enum ProviderSpeakerNamesError;
using AliasIndex = std::map<ProviderSpeakerKey, const ProviderSpeakerAlias*>;
// The pieces of one chunk's text that a manifest holds, by the byte where each begins in the chunk.
using FrozenPieces = std::multimap<std::int64_t, std::string_view>;

std::vector<std::string_view> nameableLabels(const PostChunkText& document) {
    std::vector<std::string_view> labels;
    std::set<std::string_view> passed;
    // Entering the label as already passed keeps it out of the result. Where names were not
    // allowed as labels, the same string is treated like any other.
    if (document.namedSpeakers == true)
        passed.insert(GeminiPostProtocol::unknownSpeaker);
    for (const auto& sentence : document.sentences) {
        // A key takes its attempt from the document, so a sentence of another attempt would be
        // filed under the wrong one.
        require(sentence.origin == document.origin, invalidTarget);
        if (sentence.providerSpeakerID && passed.insert(*sentence.providerSpeakerID).second)
            labels.push_back(*sentence.providerSpeakerID);
    }
    return labels;
}

AliasIndex indexAliases(const std::vector<ProviderSpeakerAlias>& aliases,
                        const std::vector<ProviderSpeakerTarget>& nameable) {
    // The index points into `aliases`, which must outlive it.
    AliasIndex index;
    // Duplicates and excess are refused in a pass of their own, so the linear searches below run
    // for at most maximumTargets aliases.
    for (const auto& alias : aliases)
        require(index.emplace(alias.key, &alias).second && index.size() <= maximumTargets, resourceLimit);
    for (const auto& alias : aliases) {
        // One alias for a label that this publication does not have fails the call; it is not
        // skipped.
        require(std::ranges::find(nameable, alias.key, &ProviderSpeakerTarget::id) != nameable.end() &&
                    alias.revision >= 1,
                invalidTarget);
        SpeakerRules::validateName(alias.name);
    }
    return index;
}

FrozenPieces frozenPieces(const SummaryManifest& manifest, std::string_view origin) {
    // A multimap, because several pieces may begin at the same byte of the chunk.
    FrozenPieces pieces;
    for (const auto& unit : manifest.units)
        for (const auto& location : unit.locations)
            if (location.origin == origin)
                pieces.emplace(location.sourceStart, std::string_view(unit.text).substr(
                                                         location.unitStart, location.unitEnd - location.unitStart));
    return pieces;
}

// Whether the pieces, one after another, spell `sentence` from the byte `cursor` on.
bool spell(const FrozenPieces& pieces, std::string_view sentence, std::int64_t cursor) {
    // One pass is enough because the pieces come in order of their start. For "hello world" at
    // byte 10, a piece from byte 5 that reads "abcdehello " gives 6 bytes and moves the cursor to
    // 16, where a piece "world" completes it.
    for (const auto& [start, piece] : pieces) {
        // Passes over pieces that begin after the cursor or end at or before it. A gap therefore
        // leaves the sentence unfinished, and the result false.
        if (cursor < start || cursor - start >= std::ssize(piece))
            continue;
        // A piece that covers the cursor with other bytes is ignored, as another one may still
        // match.
        if (const auto held = piece.substr(cursor - start, sentence.size()); sentence.starts_with(held)) {
            sentence.remove_prefix(held.size());
            cursor += std::ssize(held);
        }
    }
    return sentence.empty();
}

} // namespace

void validate(const ProviderSpeakerKey& key) {
    const auto& label = key.rawLabel;
    require(isSha256Hex(key.fingerprint) && key.configurationRevision >= 1 && !label.empty() &&
                label.size() <= maximumRawLabelBytes && text::isValidUtf8(label) &&
                !text::containsScalar(label, text::isControl),
            invalidTarget);
}

std::vector<ProviderSpeakerTarget> targets(const ProviderPostPublication& publication) {
    const auto& scope = publication.scope();
    require(scope.jobRevision >= 0 && scope.recordingEpoch >= 0, invalidTarget);
    std::vector<ProviderSpeakerTarget> found;
    std::set<ProviderSpeakerKey> seen;
    for (const auto& document : publication.documents()) {
        for (const auto label : nameableLabels(document)) {
            const ProviderSpeakerKey key(scope, document.origin, std::string(label));
            validate(key);
            // Chunks of the same origin share their keys, so a repeated label counts once towards
            // the limit.
            if (seen.insert(key).second)
                found.push_back({key});
            require(found.size() <= maximumTargets, resourceLimit);
        }
    }
    return found;
}

std::string originText(const TranscriptOrigin& origin) {
    return fmt::format("{}/{}/{}", origin.jobID, origin.chunkID, origin.attemptID);
}

std::vector<ProviderSpeakerAnnotation> annotations(const ProviderPostPublication& publication,
                                                   const std::vector<ProviderSpeakerAlias>& aliases,
                                                   const SummaryManifest& manifest) {
    manifest.validate();
    const auto& scope = publication.scope();
    // The version holds job and revision, so a later commit to the same job also gives an empty
    // result.
    if (manifest.kind != SummarySourceKind::post || manifest.recordingID != scope.recordingID ||
        manifest.audioFingerprint != scope.fingerprint || manifest.version != scope.version())
        return {};
    const auto index = indexAliases(aliases, targets(publication));
    std::vector<ProviderSpeakerAnnotation> placed;
    for (const auto& document : publication.documents()) {
        const auto origin = originText(document.origin);
        const auto pieces = frozenPieces(manifest, origin);
        for (const auto& sentence : document.sentences) {
            const auto& label = sentence.providerSpeakerID;
            // A chunk of which the manifest holds nothing skips the lookup for all its sentences.
            const auto named = label && !pieces.empty() ? index.find({scope, document.origin, *label}) : index.end();
            if (named == index.end())
                continue;
            const auto range = uniqueExcerptRange(sentence.text, document.fullText);
            const auto start = range ? static_cast<std::int64_t>(range->begin) : 0;
            if (!range || !spell(pieces, sentence.text, start))
                continue;
            // Tested before the append: the 20,000th annotation is still accepted, and one more
            // fails.
            require(placed.size() < maximumAnnotations, resourceLimit);
            const auto& alias = *named->second;
            placed.push_back(
                {*label, alias.name, alias.personDeleted, origin, start, start + std::ssize(sentence.text)});
        }
    }
    return placed;
}

} // namespace orvane::ProviderSpeakerNamesRules
