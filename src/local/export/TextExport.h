#pragma once

#include "core/summary/SummaryJob.h"
#include "local/export/ExportDelivery.h"
#include "local/library/LocalLibrary.h"

namespace orvane {

struct ProviderSpeakerAnnotation;

// What a text export of one recording holds: its summary with the text that it was made from, or else a transcript.
struct TextExport {
    // Takes the other transcript when the `preferred` one is blank. Nothing when there is no text at all. Blocks.
    static std::optional<TextExport> prepare(const LocalLibrary& library, Recording recording,
                                             SummarySourceKind preferred);

    // A summary whose transcript has changed is marked as outdated, and the transcript as it is now follows it. The
    // confirmed speaker names follow when they can be read. Blocks.
    std::string render(const LocalLibrary& library, bool markdown, const std::stop_token& stop = {}) const;
    void write(const LocalLibrary& library, bool markdown, const ExportDelivery& delivery) const;

    Recording recording;
    SummarySourceKind kind;
    std::optional<SummaryJob> summary;
};

// The paragraphs that are not blank. Of the live transcripts, only the newest whole one counts.
std::vector<std::string> transcriptParagraphs(const Recording& recording, SummarySourceKind kind);

// Fails with ProviderSpeakerNamesError, or with the SpeakerError of a bad name.
std::string appendingProviderNames(std::string document, std::span<const ProviderSpeakerAnnotation> annotations,
                                   bool markdown);

} // namespace orvane
