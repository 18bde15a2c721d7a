/*
 * Turns the rows of an answer into trimmed sentences with uniform speaker labels and, where the
 * times hold up, a place in the recording. decodeGeminiRows walks the rows in order and hands the
 * end of the last timed sentence from row to row, so that no sentence starts before it. A row
 * without text fails the chunk, but unusable times only leave their sentence untimed.
 */
#include "core/post/GeminiRows.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/post/PostTranscriptionError.h"
#include "core/post/ReplyFields.h"

#include <set>

namespace orvane {

namespace {

using enum PostTranscriptionError;

constexpr std::size_t maximumLabels = 1024;
constexpr std::size_t maximumLabelBytes = 256;
constexpr double lastRowToleranceSeconds = 0.1;
constexpr double millisecond = 0.001;

bool isDigits(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, ascii::isDigit);
}

// [H:]M:SS[.fraction]
std::optional<double> clockSeconds(std::string_view time) {
    // The caller has seen a colon, so there are at least two parts.
    const auto parts = text::split(time, ":");
    if (parts.size() > 3 || (parts.size() == 3 && !isDigits(parts[0])))
        return std::nullopt;
    const auto isBelowSixty = [](std::string_view word) {
        return isDigits(word) && (word.size() == 1 || (word.size() == 2 && word[0] <= '5'));
    };
    const auto second = text::split(parts.back(), ".");
    // Minutes may have one digit, seconds need two: "1:05" is 65 seconds, while "1:5" and "75:00"
    // are nothing. Without a fraction, second.back() is the whole seconds again.
    if (!isBelowSixty(parts[parts.size() - 2]) || second[0].size() != 2 || !isBelowSixty(second[0]) ||
        second.size() > 2 || !isDigits(second.back()))
        return std::nullopt;
    // "1:02:03.5" grows from 1 to 62 to 3723.5. A part that does not parse makes the total
    // infinite, which seconds refuses.
    double total = 0;
    for (const auto part : parts)
        total = total * 60 + parseNumber<double>(part).value_or(INFINITY);
    return total;
}

std::optional<double> writtenSeconds(std::string_view time, double unit) {
    if (time.contains(':'))
        return clockSeconds(time);
    // Tested before "s", with which "1500ms" ends as well. A written unit outranks that of the
    // key: "1.5s" under startMs is 1.5 seconds.
    if (time.ends_with("ms")) {
        time.remove_suffix(2);
        unit = millisecond;
    } else if (time.ends_with('s')) {
        time.remove_suffix(1);
        unit = 1;
    }
    return parseNumber<double>(text::trim(time)).transform([&](double count) { return count * unit; });
}

std::optional<double> seconds(const Json& row, const std::string& name) {
    constexpr std::pair<const char*, double> spellings[] = {
        {"Ms", millisecond}, {"_ms", millisecond}, {"Sec", 1}, {"", 1}};
    // The first spelling present decides, even if its value is unusable. A bare "start" is in
    // seconds.
    for (const auto& [suffix, unit] : spellings) {
        const auto* value = findMember(row, name + suffix);
        if (!value)
            continue;
        std::optional<double> time;
        if (value->is_number())
            time = fromJson<double>(*value) * unit;
        else if (value->is_string())
            time = writtenSeconds(text::trim(ascii::lowercased(fromJson<std::string>(*value))), unit);
        return time && std::isfinite(*time) && *time >= 0 ? time : std::nullopt;
    }
    return std::nullopt;
}

bool isNumeral(std::string_view word) {
    constexpr std::u32string_view numerals = U"0123456789０１２３４５６７８９〇零一二三四五六七八九十百千①②③④⑤⑥⑦⑧⑨⑩";
    return !word.empty() && text::scalars(word).find_first_not_of(numerals) == std::u32string::npos;
}

std::string speakerLabel(const Json& row) {
    const std::string label(text::trim(replyFields::label(findMember(row, "speaker")).value_or("")));
    const auto lower = ascii::lowercased(label);
    // Labels that name nobody, and those too long or with control characters, all become the one
    // unknown speaker.
    if (label.size() > maximumLabelBytes || text::containsScalar(label, text::isControl) ||
        isOneOf(lower, "", "unknown", "unknown speaker", "speaker", "未知", "说话人", "不确定", "无法确定", "未识别",
                "null", "n/a"))
        return std::string(GeminiPostProtocol::unknownSpeaker);
    // "Speaker_2", "说话人2" and a bare "2" all become "说话人 2", so they count as one person. "Speaker
    // Anna" leaves "anna", which is no numeral, so the label stays as written.
    std::string_view number = lower;
    for (const std::string_view prefix : {"speaker", "说话人"})
        if (lower.starts_with(prefix))
            number.remove_prefix(std::min(lower.find_first_not_of(" _-", prefix.size()), lower.size()));
    return isNumeral(number) ? fmt::format("说话人 {}", number) : label;
}

// Gives the end of the last timed sentence, which was `cursor` before this row.
double place(PostSentence& sentence, const Json& row, bool isLast, double cursor, const PostChunkSpan& span) {
    const auto start = seconds(row, "start");
    const auto end = seconds(row, "end");
    const double length = static_cast<double>(span.frameCount) / PCM16WAV::sampleRate;
    // Only the last row may overrun: in a chunk of 60 seconds, an end of 60.05 passes there and
    // nowhere else. A start before the cursor is moved up to it, so after an end at 12, 11.5
    // becomes 12.
    if (start && end && *end <= length + (isLast ? lastRowToleranceSeconds : 0))
        span.place(sentence, std::max(cursor, span.startSeconds() + *start), span.startSeconds() + *end);
    return sentence.end.value_or(cursor);
}

} // namespace

PostChunkText decodeGeminiRows(const Json& rows, const PostChunkSpan& span) {
    PostChunkText result{.origin = span.origin, .namedSpeakers = true};
    std::set<std::string> labels;
    double cursor = span.startSeconds();
    for (const auto& row : rows) {
        const auto words = fieldIfValid<std::string>(row, "text");
        require(words.has_value(), invalidResponse);
        if (text::isBlank(*words))
            continue;
        PostSentence sentence{
            .text = std::string(text::trim(*words)), .providerSpeakerID = speakerLabel(row), .origin = span.origin};
        labels.insert(*sentence.providerSpeakerID);
        require(labels.size() <= maximumLabels, invalidResponse);
        // The last row is recognised by address, because an earlier one may have equal contents.
        cursor = place(sentence, row, &row == &rows.back(), cursor, span);
        result.fullText.append(result.sentences.empty() ? "" : "\n").append(sentence.text);
        result.sentences.push_back(std::move(sentence));
    }
    // No rows at all means silence; rows that are all blank are a failed answer.
    require(rows.empty() || !result.sentences.empty(), emptyResponse);
    if (const auto timed = std::ranges::count_if(result.sentences, &PostSentence::canSeek))
        result.coverage =
            timed == std::ssize(result.sentences) ? TranscriptCoverage::complete : TranscriptCoverage::partial;
    return result;
}

} // namespace orvane
