#pragma once

#include "core/summary/SummaryFact.h"
#include "core/summary/SummaryManifest.h"

#include <set>

namespace orvane {

ORVANE_ENUM(SummaryExportFormat, markdown, text, audio);

// 概述, 决定 or 待办.
std::string_view summaryHeading(SummaryItemKind kind);

// The content of exported text files.
namespace SummaryExport {

// Outside text, made harmless: without NULs and, for Markdown, with its special characters escaped.
std::string escape(std::string_view text, bool markdown);

// The text under "转写原文".
struct TranscriptSection {
    // The text of the units, in one piece however they were cut, with a note when it is only a range.
    static TranscriptSection of(const SummaryManifest& manifest);
    // One line for each paragraph that is not blank, trimmed.
    static TranscriptSection of(const std::vector<std::string>& paragraphs);

    std::vector<std::string> lines;
    bool scoped = false;
};

// The facts with their timed quotes, then the text that they were drawn from. `done` holds the ids of ticked to-dos.
// Fails as SummaryProtocol::validateFacts() does; there may be no facts.
std::string render(std::string_view title, const SummaryManifest& manifest, const std::vector<SummaryFact>& facts,
                   const std::set<std::string>& done, bool stale, bool markdown);
// The same with another text under "转写原文": for a summary whose transcript has changed, the transcript as it is now.
std::string render(std::string_view title, const SummaryManifest& manifest, const std::vector<SummaryFact>& facts,
                   const std::set<std::string>& done, bool stale, bool markdown, const TranscriptSection& transcript);

// Fails with invalidSource when every paragraph is blank.
std::string renderTranscript(std::string_view title, const std::vector<std::string>& paragraphs, bool markdown);

} // namespace SummaryExport

} // namespace orvane
