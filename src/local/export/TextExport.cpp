/*
 * Renders a recording as plain text or Markdown and hands it to a delivery. A published summary
 * goes out with its own source while that is unchanged, and otherwise as outdated above the
 * present transcript; without a summary the transcript goes out alone. Confirmed speaker names are
 * appended last and are optional, so a failure there costs only their section. Preparing settles
 * what is exported, while rendering reads the library again and may find that it has changed
 * since.
 */
#include "local/export/TextExport.h"

#include "base/Task.h"
#include "base/Text.h"
#include "core/speakers/SpeakerRules.h"
#include "core/summary/SummaryExport.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "local/summary/SummarySources.h"
#include "platform/database/DatabaseQueue.h"

#include <algorithm>

namespace orvane {
namespace {

constexpr std::size_t maximumDocumentBytes = 67'108'864;
// Bounds the document together with its names. A document of 3,000,000 bytes with one annotation
// is over it and goes out without the names, while one without annotations is held only to
// maximumDocumentBytes.
constexpr std::size_t maximumAnnotatedBytes = 2'097'152;
constexpr std::size_t maximumAnnotations = 20'000;
constexpr std::size_t maximumLabelBytes = 1024;
constexpr std::size_t maximumOriginBytes = 2048;

SummaryManifest currentSource(const LocalLibrary& library, const Uuid& id, SummarySourceKind kind,
                              const std::optional<SummaryScope>& scope, const std::stop_token& stop) {
    SummarySources::checkAudio(library, id, stop);
    return library.database().read(
        [&](SQLiteDatabase& db) { return SummarySourceRows::manifest(db, id, kind, scope); });
}

// The document is copied into the call, not moved, so that it is still whole to return when
// reading or appending the names fails. One annotation that breaks a rule drops the whole section.
std::string withNames(std::string document, const LocalLibrary& library, const SummaryManifest& source, bool markdown) {
    auto named = outcomeOf([&] {
        return appendingProviderNames(document, ProviderSpeakerNamesStore(library).annotations(source), markdown);
    });
    return named ? std::move(*named) : std::move(document);
}

// The limits apply to the raw bytes, before escaping lengthens them. The range excludes its end: 0
// and 12 print as 0..<12, while 5 and 5 fail as empty.
std::string annotationLine(const ProviderSpeakerAnnotation& annotation, bool markdown) {
    require(annotation.sourceStart >= 0 && annotation.sourceStart < annotation.sourceEnd &&
                annotation.label.size() <= maximumLabelBytes && annotation.origin.size() <= maximumOriginBytes,
            ProviderSpeakerNamesError::invalidTarget);
    SpeakerRules::validateName(annotation.name);
    const auto escaped = [=](std::string_view text) { return SummaryExport::escape(text, markdown); };
    return fmt::format("标签「{}」：{}{} · {} · 原文字节 {}..<{}\n", escaped(annotation.label),
                       escaped(annotation.name), annotation.personDeleted ? "（人物已删除）" : "",
                       escaped(annotation.origin), annotation.sourceStart, annotation.sourceEnd);
}

// The facts quote the transcript that they were made from; the text below them is the one that the window shows.
std::string renderOutdated(const TextExport& text, const LocalLibrary& library, bool markdown,
                           const std::stop_token& stop) {
    const Recording& recording = text.recording;
    const SummaryJob& summary = *text.summary;
    const SummaryManifest& source = summary.manifest;
    const auto render = [&](const SummaryExport::TranscriptSection& transcript) {
        return SummaryExport::render(recording.title, source, summary.facts(), summary.done, true, markdown,
                                     transcript);
    };
    // The names are read for the present source, not the summary's, so that they match the
    // transcript printed here. Where that source cannot be had, the paragraphs held in the
    // recording take its place, without names.
    if (const auto now = outcomeOf([&] { return currentSource(library, recording.id, source.kind, {}, stop); }))
        return withNames(render(SummaryExport::TranscriptSection::of(*now)), library, *now, markdown);
    return render(SummaryExport::TranscriptSection::of(transcriptParagraphs(recording, source.kind)));
}

} // namespace

std::optional<TextExport> TextExport::prepare(const LocalLibrary& library, Recording recording,
                                              SummarySourceKind preferred) {
    using enum SummarySourceKind;
    auto summary =
        library.database().read([&](SQLiteDatabase& db) { return SummaryJobRows::published(db, recording.id); });
    // With a summary the first pass returns, so the preferred kind stands even if its transcript
    // is empty. Without one, an empty post transcript gives way to live, or the reverse. The moves
    // are sound because a pass that makes them also returns.
    for (const auto kind : {preferred, preferred == post ? live : post})
        if (summary || !transcriptParagraphs(recording, kind).empty())
            return TextExport{std::move(recording), kind, std::move(summary)};
    return std::nullopt;
}

std::string TextExport::render(const LocalLibrary& library, bool markdown, const std::stop_token& stop) const {
    if (summary) {
        const SummaryManifest& source = summary->manifest;
        const auto current = outcomeOf([&] {
            SummarySources::checkAudio(library, recording.id, stop);
            return library.database().read([&](SQLiteDatabase& db) { return SummarySourceRows::rebuilt(db, source); });
        });
        // A source that cannot be checked or rebuilt counts as changed, so the summary is still
        // exported, as outdated.
        if (!current || *current != source)
            return renderOutdated(*this, library, markdown, stop);
        return withNames(
            SummaryExport::render(recording.title, source, summary->facts(), summary->done, false, markdown), library,
            source, markdown);
    }
    try {
        const auto source = currentSource(library, recording.id, kind, std::nullopt, stop);
        return withNames(SummaryExport::render(recording.title, source, {}, {}, false, markdown), library, source,
                         markdown);
    } catch (const Error<SummaryError>& error) {
        // Only a source that cannot be built without a scope falls back to the recording's own
        // paragraphs, which carry no names. Any other error ends the export.
        if (error.code() != SummaryError::scopeRequired)
            throw;
        return SummaryExport::renderTranscript(recording.title, transcriptParagraphs(recording, kind), markdown);
    }
}

void TextExport::write(const LocalLibrary& library, bool markdown, const ExportDelivery& delivery) const {
    const auto document = render(library, markdown, delivery.stop());
    // Asked again after rendering, so that a cancel that came meanwhile ends here, before the
    // delivery starts.
    throwIfCancelled(delivery.stop());
    delivery.write(document, maximumDocumentBytes);
}

std::vector<std::string> transcriptParagraphs(const Recording& recording, SummarySourceKind kind) {
    std::vector<std::string> paragraphs;
    if (kind == SummarySourceKind::post) {
        for (const auto& chunk : recording.postTranscript)
            paragraphs.push_back(chunk.fullText);
    } else {
        const auto& documents = recording.realtimeTranscript;
        // Searched from the end, so the last document that has a source binding and no gap is used
        // alone. Of A and B, both bound, and then C with a gap, B is taken. Sentences that are not
        // final are left out.
        const auto whole = std::find_if(documents.rbegin(), documents.rend(),
                                        [](const auto& document) { return !document.gap && document.sourceBinding; });
        if (whole != documents.rend())
            for (const auto& sentence : whole->sentences)
                if (sentence.isFinal)
                    paragraphs.push_back(sentence.text);
    }
    // Blank paragraphs go for both kinds, so a transcript of nothing but spaces counts as empty
    // when the export is prepared.
    std::erase_if(paragraphs, text::isBlank);
    return paragraphs;
}

std::string appendingProviderNames(std::string document, std::span<const ProviderSpeakerAnnotation> annotations,
                                   bool markdown) {
    if (annotations.empty())
        return document;
    require(annotations.size() <= maximumAnnotations, ProviderSpeakerNamesError::resourceLimit);
    document += fmt::format("\n\n{}人工确认的说话人名称\n", markdown ? "## " : "");
    for (const auto& annotation : annotations) {
        document += annotationLine(annotation, markdown);
        // Checked after each line, so the text outgrows the limit by one line at most before it
        // fails.
        require(document.size() <= maximumAnnotatedBytes, ProviderSpeakerNamesError::resourceLimit);
    }
    return document;
}

} // namespace orvane
