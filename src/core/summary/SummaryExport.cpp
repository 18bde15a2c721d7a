#include "core/summary/SummaryExport.h"

#include "base/Error.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "core/summary/SummaryJoins.h"
#include "core/summary/SummaryProtocol.h"

namespace orvane {

std::string_view summaryHeading(SummaryItemKind kind) {
    constexpr std::array<std::string_view, 3> headings{"概述", "决定", "待办"};
    return headings.at(std::to_underlying(kind));
}

namespace SummaryExport {

namespace {

class Document {
public:
    Document(std::string_view title, bool markdown) : markdown_(markdown) { line(markdown ? "# " : "", title); }

    // `label` is our own text; `content` is escaped.
    void line(std::string_view label = {}, std::string_view content = {}) {
        lines_.push_back(std::string(label) + escape(content, markdown_));
    }
    void heading(std::string_view title) { line(markdown_ ? "## " : "", title); }
    std::string joined() const { return text::join(lines_, "\n"); }

private:
    bool markdown_;
    std::vector<std::string> lines_;
};

void addFact(Document& document, const SummaryFact& fact, const SummaryManifest& manifest, bool done) {
    const auto* box = done ? "- [x] " : "- [ ] ";
    document.line(fact.kind == SummaryItemKind::todo ? box : "- ", fact.text);
    if (fact.owner)
        document.line("负责人：", *fact.owner);
    if (fact.date)
        document.line("日期原文：", *fact.date);
    for (const auto& [sourceID, quote] : fact.references) {
        const auto sentence = manifest.seekOf(sourceID, quote);
        document.line(fmt::format("来源（{}）：", sentence ? TimeFormatting::timestamp(sentence->start) : "未定时"),
                      quote);
    }
}

// The stretches of transcript that the units hold, one for each piece the source was made of, or nothing when the
// locations do not cover the units' text stretch by stretch.
std::optional<std::vector<std::string>> sourcePieces(const SummaryManifest& manifest) {
    std::vector<std::string> pieces;
    const SummaryLocation* previous = nullptr;
    for (const auto& unit : manifest.units) {
        std::int64_t covered = 0;
        for (const auto& location : unit.locations) {
            if (location.unitStart != covered || location.unitEnd <= covered ||
                location.unitEnd > std::ssize(unit.text))
                return std::nullopt;
            const auto stretch =
                std::string_view(unit.text).substr(location.unitStart, location.unitEnd - location.unitStart);
            // A piece that a unit's end cut goes on in the next unit.
            if (previous && previous->origin == location.origin && previous->sourceEnd == location.sourceStart)
                pieces.back() += stretch;
            else
                pieces.emplace_back(stretch);
            covered = location.unitEnd;
            previous = &location;
        }
        if (covered != std::ssize(unit.text))
            return std::nullopt;
    }
    return pieces;
}

// Summaries made by earlier builds froze their pieces glued together; the text they were drawn from is read with a
// line break wherever the window starts a new one, as every source made since holds it.
std::string sourceText(const SummaryManifest& manifest) {
    if (const auto pieces = sourcePieces(manifest))
        return SummaryJoins::joined(std::vector<std::string_view>(pieces->begin(), pieces->end()));
    std::string source;
    for (const auto& unit : manifest.units)
        source += unit.text;
    return source;
}

} // namespace

std::string escape(std::string_view text, bool markdown) {
    // Byte by byte: to Markdown, "<" is special also when a combining mark follows it.
    constexpr std::string_view specials = "\\`*_{}[]<>()#+-.!|";
    std::string escaped;
    for (const char byte : text) {
        if (markdown && specials.contains(byte))
            escaped += '\\';
        if (byte != '\0')
            escaped += byte;
    }
    return escaped;
}

TranscriptSection TranscriptSection::of(const SummaryManifest& manifest) {
    // Units are cut by bytes, inside words and sentences: the reader gets the text they were cut from.
    return {{sourceText(manifest)}, manifest.scope.has_value()};
}

TranscriptSection TranscriptSection::of(const std::vector<std::string>& paragraphs) {
    TranscriptSection section;
    for (const auto& paragraph : paragraphs)
        if (!text::isBlank(paragraph))
            section.lines.emplace_back(text::trim(paragraph));
    return section;
}

std::string render(std::string_view title, const SummaryManifest& manifest, const std::vector<SummaryFact>& facts,
                   const std::set<std::string>& done, bool stale, bool markdown) {
    return render(title, manifest, facts, done, stale, markdown, TranscriptSection::of(manifest));
}

std::string render(std::string_view title, const SummaryManifest& manifest, const std::vector<SummaryFact>& facts,
                   const std::set<std::string>& done, bool stale, bool markdown, const TranscriptSection& transcript) {
    if (facts.empty())
        manifest.validate();
    else
        SummaryProtocol::validateFacts(facts, manifest);

    Document document(title, markdown);
    document.line(stale ? "来源已变更 · 旧纪要" : "纪要");
    document.line();
    for (const auto kind : allCases<SummaryItemKind>()) {
        document.heading(summaryHeading(kind));
        for (const auto& fact : facts)
            if (fact.kind == kind)
                addFact(document, fact, manifest, done.contains(fact.id));
        document.line();
    }
    document.heading("转写原文");
    if (transcript.scoped)
        document.line("（仅包含生成纪要时选定的文字范围）");
    for (const auto& line : transcript.lines)
        document.line({}, line);
    return document.joined();
}

std::string renderTranscript(std::string_view title, const std::vector<std::string>& paragraphs, bool markdown) {
    const auto transcript = TranscriptSection::of(paragraphs);
    require(!transcript.lines.empty(), SummaryError::invalidSource);
    Document document(title, markdown);
    document.line();
    document.heading("转写原文");
    for (const auto& line : transcript.lines)
        document.line({}, line);
    return document.joined();
}

} // namespace SummaryExport

} // namespace orvane
