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

// The facts with their timed quotes, then the text that they were drawn from, in one piece however its units were cut.
// `done` holds the ids of ticked to-dos. Fails as SummaryProtocol::validateFacts() does; there may be no facts.
std::string render(std::string_view title, const SummaryManifest& manifest, const std::vector<SummaryFact>& facts,
                   const std::set<std::string>& done, bool stale, bool markdown);

// Fails with invalidSource when every paragraph is blank.
std::string renderTranscript(std::string_view title, const std::vector<std::string>& paragraphs, bool markdown);

} // namespace SummaryExport

} // namespace orvane
