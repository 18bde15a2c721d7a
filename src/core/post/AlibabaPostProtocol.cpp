/*
 * Turns one WAV chunk into an HTTP request, and the JSON reply into text with timed sentences, in
 * either of two dialects. request validates its input, builds the body of the dialect that the
 * fields choose and adds the authorization last. decode is not told which request was sent: a
 * top-level "output" leads to alibabaDecode, its absence to whisperDecode. Both decoders time
 * their sentences through a Timeline set to the units of their dialect, and derive the coverage
 * from the sentences that can be sought.
 */
#include "core/post/AlibabaPostProtocol.h"

#include "base/Bytes.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/post/PostTranscriptionError.h"
#include "core/post/ReplyFields.h"
#include "core/providers/CredentialReference.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane::AlibabaPostProtocol {

namespace {

using enum PostTranscriptionError;

constexpr std::size_t maximumSentences = 10'000;

// The audio travels inside the JSON as a base64 data URL, four characters for three bytes, so the
// body limit in request applies to the encoded size.
PostRequest alibabaRequest(const ProviderFields& fields, std::string_view wav) {
    const Json audio{{"type", "input_audio"},
                     {"input_audio", {{"data", "data:audio/wav;base64," + encodeBase64(wav)}}}};
    const Json message{{"role", "user"}, {"content", Json::array({audio})}};
    const Json body{{"model", fields.model},
                    {"input", {{"messages", Json::array({message})}}},
                    {"parameters", {{"format", "wav"}, {"sample_rate", "16000"}}}};
    return {endpoints::alibabaTranscription(fields),
            writeJson(body),
            {{"Content-Type", "application/json"}, {"X-DashScope-SSE", "disable"}}};
}

PostRequest whisperRequest(const ProviderFields& fields, std::string_view wav) {
    // Random, so that the boundary is practically certain not to occur within the audio.
    const auto boundary = "Boundary-" + Uuid::random().string();
    std::string body;
    // moreHead continues the Content-Disposition line. It therefore begins with a semicolon and
    // brings its own line break before a further header, as the file part does.
    const auto addPart = [&](std::string_view name, std::string_view value, std::string_view moreHead = "") {
        body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"{}\r\n\r\n", boundary, name, moreHead);
        body.append(value).append("\r\n");
    };
    addPart("model", fields.model);
    addPart("response_format", "verbose_json");
    addPart("temperature", "0");
    addPart("file", wav, "; filename=\"audio.wav\"\r\nContent-Type: audio/wav");
    // The two hyphens after the boundary close the whole form.
    body += fmt::format("--{}--\r\n", boundary);
    return {endpoints::whisperTranscription(fields),
            std::move(body),
            {{"Content-Type", "multipart/form-data; boundary=" + boundary}}};
}

// Times the sentences of one chunk in their order: one that overlaps the last timed one stays untimed.
class Timeline {
public:
    Timeline(const PostChunkSpan& span, double unitsPerSecond) : span_(span), unitsPerSecond_(unitsPerSecond) {}

    // Both times are counted from the start of the chunk.
    void place(PostSentence& sentence, std::optional<double> start, std::optional<double> end) {
        // lastEnd_ is in the units of the reply and moves only when the span accepts the times. Of
        // 0 to 5, 4 to 9 and 5 to 8, the second is refused, and the third can still be timed
        // because the refused 9 was not kept.
        if (start && end && lastEnd_ <= *start && span_.place(sentence, seconds(*start), seconds(*end)))
            lastEnd_ = *end;
    }

private:
    // In a chunk that starts at 60 seconds, 2500 at 1000 units per second becomes 62.5.
    double seconds(double time) const { return span_.startSeconds() + time / unitsPerSecond_; }

    const PostChunkSpan span_;
    const double unitsPerSecond_;
    double lastEnd_ = 0;
};

// Some models nest a second "output" in the first.
std::vector<const Json*> outputLevels(const Json& reply) {
    const auto* output = findMember(reply, "output");
    require(output && output->is_object(), invalidResponse);
    const auto* inner = findMember(*output, "output");
    return inner ? std::vector{output, inner} : std::vector{output};
}

// The first key found decides, outer level before inner and plural before singular. A single
// object is wrapped as an array of one; a value of an unusable kind gives no rows, and the search
// does not go on.
Json alibabaRows(const std::vector<const Json*>& levels) {
    for (const auto* level : levels)
        for (const auto* key : {"sentences", "sentence"})
            if (const auto* rows = findMember(*level, key))
                return replyFields::objects(rows) ? *rows : rows->is_object() ? Json::array({*rows}) : Json::array();
    return Json::array();
}

// A text given by the reply wins. Only without one are the rows joined, with no separator, and
// then a row without text fails the reply, whereas alibabaDecode would merely skip it.
std::string alibabaFullText(const std::vector<const Json*>& levels, const Json& rows) {
    for (const auto* level : levels)
        if (auto given = fieldIfValid<std::string>(*level, "text"))
            return std::move(*given);
    require(!rows.empty(), invalidResponse);
    std::string joined;
    for (const auto& row : rows) {
        const auto sentence = fieldIfValid<std::string>(row, "text");
        require(sentence.has_value(), invalidResponse);
        joined += *sentence;
    }
    return joined;
}

// Looks for each row after the end of the one before. In "yes no", the rows "no", "yes" are out of
// order: "yes" occurs, but not after "no". A row that occurs nowhere in the text says nothing
// about the order and is passed over.
bool followsFullText(const Json& rows, std::string_view fullText) {
    std::size_t position = 0;
    for (const auto& row : rows) {
        const auto sentence = fieldIfValid<std::string>(row, "text").value_or("");
        if (const auto found = fullText.find(sentence, position); found != std::string_view::npos)
            position = found + sentence.size();
        else if (fullText.contains(sentence))
            return false;
    }
    return true;
}

PostChunkText alibabaDecode(const Json& reply, const PostChunkSpan& span) {
    const auto levels = outputLevels(reply);
    const auto rows = alibabaRows(levels);
    require(rows.size() <= maximumSentences, invalidResponse);
    PostChunkText result{.fullText = alibabaFullText(levels, rows), .origin = span.origin};
    const bool inOrder = followsFullText(rows, result.fullText);
    Timeline timeline(span, 1000);
    std::string joined;
    for (const auto& row : rows) {
        const auto words = fieldIfValid<std::string>(row, "text");
        if (!words)
            continue;
        PostSentence sentence{.text = *words,
                              .providerSpeakerID = replyFields::label(findMember(row, "speaker_id")),
                              .origin = span.origin};
        // A row out of order anywhere leaves the whole chunk untimed. Otherwise only finished
        // sentences that occur in the full text are timed; the others are kept as text alone.
        if (inOrder && fieldIfValid<bool>(row, "sentence_end") == true && !words->empty() &&
            result.fullText.contains(*words))
            timeline.place(sentence, fieldIfValid<double>(row, "begin_time"), fieldIfValid<double>(row, "end_time"));
        joined += *words;
        result.sentences.push_back(std::move(sentence));
    }
    if (std::ranges::any_of(result.sentences, &PostSentence::canSeek)) {
        // Complete takes two things: each sentence can be sought, and together they equal the full
        // text byte for byte. One untimed sentence or one missing space makes it partial.
        const bool covered = std::ranges::all_of(result.sentences, &PostSentence::canSeek) && joined == result.fullText;
        result.coverage = covered ? TranscriptCoverage::complete : TranscriptCoverage::partial;
    }
    return result;
}

std::vector<PostSentence> whisperSentences(const Json& segments, const PostChunkSpan& span) {
    std::vector<PostSentence> sentences;
    Timeline timeline(span, 1);
    for (const auto& segment : segments) {
        const auto words = fieldIfValid<std::string>(segment, "text").value_or("");
        // A blank segment is dropped before it reaches the timeline, so its times cannot block the
        // next sentence.
        if (text::isBlank(words))
            continue;
        sentences.push_back({.text = std::string(text::trim(words)), .origin = span.origin});
        timeline.place(sentences.back(), fieldIfValid<double>(segment, "start"), fieldIfValid<double>(segment, "end"));
    }
    return sentences;
}

PostChunkText whisperDecode(const Json& reply, const PostChunkSpan& span) {
    const auto words = fieldIfValid<std::string>(reply, "text");
    require(words.has_value(), invalidResponse);
    PostChunkText result{.fullText = std::string(text::trim(*words)), .origin = span.origin};
    // An empty text is a valid answer, and its segments are not looked at.
    if (result.fullText.empty())
        return result;
    if (const auto* segments = replyFields::objects(findMember(reply, "segments")))
        result.sentences = whisperSentences(*segments, span);
    // Without usable segments, the whole text becomes one sentence as long as the chunk.
    if (result.sentences.empty())
        result.sentences.push_back(
            {.text = result.fullText, .start = span.startSeconds(), .end = span.endSeconds(), .origin = span.origin});
    if (std::ranges::any_of(result.sentences, &PostSentence::canSeek))
        result.coverage = TranscriptCoverage::complete;
    return result;
}

} // namespace

PostRequest request(const ProviderFields& fields, std::string_view wav, std::string_view secret) {
    require(!fields.localPost && !fields.usesGeminiChunks(), invalidDestination);
    const auto valid = fields.validated();
    PCM16WAV::frames(wav);
    require(isValidSecret(secret), invalidInput);
    auto request = valid.usesAlibaba() ? alibabaRequest(valid, wav) : whisperRequest(valid, wav);
    // Measured on the finished body, which is larger than the audio in both dialects.
    require(request.body.size() <= PostRequest::maximumBodyBytes, invalidInput);
    request.headers["Authorization"] = fmt::format("Bearer {}", secret);
    return request;
}

PostChunkText decode(std::string_view body, const PostChunkSpan& span) {
    // Checked before parsing, so that an oversized reply is never parsed.
    require(body.size() <= maximumPostResponseBytes, responseTooLarge);
    require(span.isValid(PCM16WAV::maximumFrames(false)), invalidResponse);
    const auto reply = parseJson(body);
    require(reply.is_object(), invalidResponse);
    return reply.contains("output") ? alibabaDecode(reply, span) : whisperDecode(reply, span);
}

} // namespace orvane::AlibabaPostProtocol
