/*
 * Answers HTTP requests in the manner of three transcription providers and checks each one
 * strictly on the way. A request is first parsed into a step and a function that makes the normal
 * answer; then scripts and holds for that step are looked up, and the answer is sent. Parsing
 * already changes state, such as the list of audio heard and the table of uploads, even when a
 * script answers instead. All of that state is guarded by one mutex, which is released before
 * anything waits or is sent.
 */
#include "support/local/TranscriptionService.h"

#include "base/Bytes.h"
#include "base/Json.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "core/post/PCM16WAV.h"
#include "core/post/PostRequest.h"
#include "support/core/TestProviders.h"

#include <gtest/gtest.h>

#include <latch>

namespace orvane::test {

namespace {

using Heard = TranscriptionService::Heard;
using Spoken = TranscriptionService::Spoken;

constexpr std::string_view uploadPath = "/upload/v1beta/files";
constexpr std::string_view uploadQuery = "?upload_id=";
constexpr std::string_view geminiBase = "/v1beta/";

// Throws instead of using a test assertion, so that a failed check leaves all the parsing at once
// and `handle` can report it and answer 400.
void expect(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

void expectPost(const ReceivedRequest& request, std::string_view contentType) {
    expect(request.method == "POST" && request.header("Content-Type").starts_with(contentType),
           "wrong method or content type");
}

// Taken from the request itself, so that the addresses handed out lead back to wherever the client
// connected, also when the request arrived through `serve`.
std::string originOf(const ReceivedRequest& request) {
    return (request.secure ? "https://" : "http://") + request.header("Host");
}

std::string decodeAudio(std::string_view base64) {
    auto audio = decodeBase64(base64);
    expect(audio.has_value(), "the audio is not Base64");
    return std::move(*audio);
}

// By the whole head of each part.
std::map<std::string_view, std::string_view> formParts(const ReceivedRequest& request) {
    const auto type = request.header("Content-Type");
    // The 9 skips `boundary=`. The boundary is read to the end of the header, so it must be the
    // last parameter and unquoted.
    const auto delimiter = "--" + type.substr(type.find("boundary=") + 9);
    const auto pieces = text::split(request.body, delimiter);
    // Nothing may precede the first delimiter, and the last one must be followed by `--` and a
    // line break. More than two pieces means at least one part between them.
    expect(pieces.size() > 2 && pieces.front().empty() && pieces.back() == "--\r\n", "the form is not closed");
    std::map<std::string_view, std::string_view> parts;
    for (auto piece : std::span(pieces).subspan(1, pieces.size() - 2)) {
        const auto gap = piece.find("\r\n\r\n");
        expect(piece.starts_with("\r\n") && piece.ends_with("\r\n") && gap != piece.npos, "a part is malformed");
        // Drops the line break before the head, the blank line after it and the line break at the
        // end. For a one-letter head and the body `xy`, the piece has 11 bytes and the gap is at
        // 3, so the head has 1 byte and the body 11 - 3 - 6 = 2. Keys and values are views, so the
        // request must outlive the map.
        parts[piece.substr(2, gap - 2)] = piece.substr(gap + 4, piece.size() - gap - 6);
    }
    return parts;
}

Heard hearWhisper(const ReceivedRequest& request) {
    expectPost(request, "multipart/form-data; boundary=");
    auto parts = formParts(request);
    const auto part = [&](std::string_view rest) {
        return parts[fmt::format("Content-Disposition: form-data; {}", rest)];
    };
    // Must come before the first call of `part`, whose operator[] adds an empty entry for a name
    // that is missing and would change the count.
    expect(parts.size() == 4, "the form has other parts");
    const auto model = part("name=\"model\"");
    const auto format = part("name=\"response_format\"");
    const auto audio = part("name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav");
    expect(!model.empty() && format == "verbose_json" && part("name=\"temperature\"") == "0", "wrong form fields");
    return {.provider = PostProvider::whisper, .audio = std::string(audio), .frames = PCM16WAV::frames(audio)};
}

Heard hearDashScope(const ReceivedRequest& request) {
    constexpr std::string_view prefix = "data:audio/wav;base64,";
    expectPost(request, "application/json");
    // The answers made here are one JSON document, not a stream of events.
    expect(request.header("X-DashScope-SSE") == "disable", "the answer would be streamed");
    const auto body = parseJson(request.body);
    const auto& message = body.at("input").at("messages").at(0);
    const auto& content = message.at("content").at(0);
    const auto data = field<std::string>(content.at("input_audio"), "data");
    // The parameters are compared as a whole, so an additional one fails too, as does a sample
    // rate sent as a number instead of a string.
    expect(!field<std::string>(body, "model").empty() && message.at("role") == "user" &&
               content.at("type") == "input_audio" && data.starts_with(prefix) &&
               body.at("parameters") == Json{{"format", "wav"}, {"sample_rate", "16000"}},
           "wrong fields");
    Heard heard{.provider = PostProvider::dashScope,
                .audio = decodeAudio(std::string_view(data).substr(prefix.size()))};
    heard.frames = PCM16WAV::frames(heard.audio);
    return heard;
}

std::string geminiAnswer(const Json& rows, std::string_view finishReason) {
    Json answer;
    answer["candidates"][0]["finishReason"] = finishReason;
    // The segments are JSON written into a string of the outer JSON, so a client has to parse
    // twice.
    answer["candidates"][0]["content"]["parts"][0]["text"] = writeJson({{"segments", rows}});
    return writeJson(answer);
}

// Units and shapes differ by provider: a start of 1.5 s stays 1.5 for Whisper but becomes 1500 for
// the other two. Whisper's text gets a leading space, which a client has to trim, and its rows
// carry no speaker.
Json rowOf(PostProvider provider, const Spoken& spoken) {
    const auto start = std::llround(spoken.start * 1000);
    const auto end = std::llround(spoken.end * 1000);
    if (provider == PostProvider::whisper)
        return {{"text", " " + spoken.text}, {"start", spoken.start}, {"end", spoken.end}};
    if (provider == PostProvider::gemini)
        return {{"text", spoken.text}, {"startMs", start}, {"endMs", end}, {"speaker", spoken.speaker}};
    return {{"text", spoken.text},
            {"begin_time", start},
            {"end_time", end},
            {"sentence_end", true},
            {"speaker_id", spoken.speaker}};
}

std::string answerOf(PostProvider provider, const std::vector<Spoken>& speech) {
    auto rows = Json::array();
    std::string whole;
    for (const auto& spoken : speech) {
        rows.push_back(rowOf(provider, spoken));
        // Joined from the bare text, without the spaces that Whisper's rows begin with. Gemini's
        // answer has no such field.
        whole += spoken.text;
    }
    if (provider == PostProvider::whisper)
        return writeJson({{"text", whole}, {"segments", rows}});
    if (provider == PostProvider::gemini)
        return geminiAnswer(rows, "STOP");
    return writeJson({{"output", {{"text", whole}, {"sentences", rows}}}});
}

std::vector<Spoken> oneSentence(const Heard& heard) {
    const auto words = fmt::format("第{}段。", heard.number);
    const double seconds = static_cast<double>(heard.frames) / PCM16WAV::sampleRate;
    // 32000 frames are 2 s, so the sentence spans 0 to 2. M4A has 0 frames here, which means an
    // unknown length and not a short one, and so gets the fixed times.
    return {heard.frames > 0 && seconds < 3 ? Spoken{words, 0, seconds} : Spoken{words, 1.5, 2.5}};
}

// The URI is the origin, `/v1beta/` and the name; `hearGemini` strips the same prefix to find the
// file again, so the two must change together.
Json fileRecord(const ReceivedRequest& request, const std::string& name, bool isReady) {
    return {{"name", name},
            {"uri", fmt::format("{}{}{}", originOf(request), geminiBase, name)},
            {"state", isReady ? "ACTIVE" : "PROCESSING"}};
}

LoopbackServer::Handler refusalOfKey(const ReceivedRequest& request) {
    // Gemini reports a bad key as 400 with a reason in the body, so a client cannot go by the
    // status alone.
    if (!request.target.contains(geminiBase))
        return TranscriptionService::reply(401, R"({"error":{"code":"invalid_api_key"}})");
    return TranscriptionService::reply(400, R"({"error":{"code":400,"details":[{"reason":"API_KEY_INVALID"}]}})");
}

} // namespace

ProviderFields postFields(PostProvider provider) {
    if (provider == PostProvider::dashScope)
        return ProviderFields(ProviderPurpose::transcription);
    return provider == PostProvider::gemini ? geminiFields() : compatibleFields(ProviderPurpose::transcription);
}

TranscriptionService::TranscriptionService(std::string key)
    : keys_{std::move(key)}, speech_(oneSentence), server_([this](Peer& peer) { handle(peer); }) {}

void TranscriptionService::acceptKey(std::string key) {
    const std::scoped_lock lock(mutex_);
    keys_.insert(std::move(key));
}

void TranscriptionService::setSpeech(Speech speech) {
    const std::scoped_lock lock(mutex_);
    speech_ = std::move(speech);
}

// Copied into a file when its bytes arrive, so a change affects later uploads only.
void TranscriptionService::setProcessingPolls(int polls) {
    const std::scoped_lock lock(mutex_);
    processingPolls_ = polls;
}

void TranscriptionService::script(Step step, int nth, LoopbackServer::Handler answer) {
    const std::scoped_lock lock(mutex_);
    // Replaces an earlier script for the same request. An empty handler may stay in the map, since
    // `handle` treats it as no script.
    scripts_[{step, nth}] = std::move(answer);
}

ScopeExit TranscriptionService::hold(Step step, int nth) {
    // Shared by the stored wait and the returned guard, so it lives as long as either needs it.
    // Once opened it stays open: with `every`, dropping the guard frees all waiting requests, and
    // later ones pass straight through.
    const auto gate = std::make_shared<std::latch>(1);
    const std::scoped_lock lock(mutex_);
    holds_[{step, nth}] = [gate] { gate->wait(); };
    return ScopeExit([gate] { gate->count_down(); });
}

LoopbackServer::Handler TranscriptionService::reply(int status, std::string body, HttpHeaders headers) {
    // Captures copies, so one handler can answer many requests.
    return [=](Peer& peer) { peer.respond(status, body, headers); };
}

LoopbackServer::Handler TranscriptionService::stall() {
    return [](Peer& peer) { peer.stall(); };
}

LoopbackServer::Handler TranscriptionService::hangUp() {
    // Returns without having written any response.
    return [](Peer&) {};
}

LoopbackServer::Handler TranscriptionService::redirect() {
    // 307 asks for the same method and body again, so a client that followed it would send the
    // audio to another host.
    return reply(307, "", {{"Location", "https://elsewhere.example/"}});
}

LoopbackServer::Handler TranscriptionService::oversized() {
    // The text alone has the maximum size, so the JSON around it takes the answer over the limit.
    return reply(200, writeJson({{"text", std::string(maximumPostResponseBytes, 'a')}}));
}

LoopbackServer::Handler TranscriptionService::malformed() {
    return reply(200, R"({"text": "半)");
}

LoopbackServer::Handler TranscriptionService::cutAnswer() {
    // The inner JSON is complete and its row valid; only the finish reason tells that the text was
    // cut.
    return reply(200, geminiAnswer(Json::array({rowOf(PostProvider::gemini, {"截断", 0, 0.1})}), "MAX_TOKENS"));
}

int TranscriptionService::count(Step step) const {
    const std::scoped_lock lock(mutex_);
    return counts_.contains(step) ? counts_.at(step) : 0;
}

std::vector<Heard> TranscriptionService::heard() const {
    const std::scoped_lock lock(mutex_);
    // A copy made under the lock, as server threads may append at any time.
    return heard_;
}

std::vector<std::string> TranscriptionService::files() const {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, file] : files_)
        if (file.audio)
            names.push_back(name);
    return names;
}

void TranscriptionService::handle(Peer& peer) {
    std::unique_lock lock(mutex_);
    Answer answer;
    std::function<void()> wait;
    try {
        if (const auto call = parse(peer.request())) {
            // Requests with a wrong key or a failed check never get here, so they do not shift the
            // numbers that scripts and holds refer to.
            const int nth = ++counts_[call->step];
            // The exact number goes first and so wins over `every`. Script and hold are chosen
            // independently, so a request can have both.
            for (const int which : {nth, every}) {
                answer = answer ? answer : scripts_[{call->step, which}];
                wait = wait ? wait : holds_[{call->step, which}];
            }
            // Runs only without a script: a scripted removal leaves the file in place, and a
            // scripted poll does not bring it nearer to ready.
            answer = answer ? answer : call->serve();
        } else {
            answer = refusalOfKey(peer.request());
        }
    } catch (const std::exception& error) {
        ADD_FAILURE() << peer.request().method << " " << peer.request().target << ": " << error.what();
        answer = reply(400);
    }
    // A held or stalled request would otherwise block all other requests, and the test's own calls
    // such as `count`, until it ended.
    lock.unlock();
    if (wait)
        wait();
    answer(peer);
}

std::optional<TranscriptionService::Call> TranscriptionService::parse(const ReceivedRequest& request) {
    // Searched for anywhere in the target, because upload addresses have `/upload` in front of it.
    if (request.target.contains(geminiBase))
        return parseGemini(request);
    const auto authorization = request.header("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    // The prefix is tested first, as `substr` would throw on a shorter header. An empty result
    // means a refused key, while a malformed request throws.
    if (!authorization.starts_with(bearer) || !keys_.contains(authorization.substr(bearer.size())))
        return std::nullopt;
    const std::string key = authorization.substr(bearer.size());
    if (request.target == "/api/v1/services/aigc/multimodal-generation/generation")
        return transcription(hearDashScope(request), key);
    expect(request.target == "/v1/audio/transcriptions", "no such address");
    return transcription(hearWhisper(request), key);
}

std::optional<TranscriptionService::Call> TranscriptionService::parseGemini(const ReceivedRequest& request) {
    const auto& target = request.target;
    // Must come before the key check, since an upload to a session address carries no key. The id
    // after `?upload_id=` gives the file's name: `a1` becomes `files/a1`.
    if (const auto session = fmt::format("{}{}", uploadPath, uploadQuery); target.starts_with(session))
        return upload(request, "files/" + target.substr(session.size()));
    const std::string key = request.header("x-goog-api-key");
    if (!keys_.contains(key))
        return std::nullopt;
    if (target == uploadPath)
        return beginUpload(request);
    if (target.starts_with("/v1beta/files/"))
        return fileRequest(request, target.substr(geminiBase.size()));
    expect(target.starts_with("/v1beta/models/") && target.ends_with(":generateContent"), "no such address");
    return transcription(hearGemini(request), key);
}

TranscriptionService::Call TranscriptionService::transcription(Heard heard, std::string key) {
    heard.key = std::move(key);
    // Set before the push, so the first request gets 1.
    heard.number = static_cast<int>(heard_.size()) + 1;
    heard_.push_back(std::move(heard));
    // The last entry is still this request, because parsing and serving happen under one lock. The
    // speech function runs under it too, so it must not call `count`, `heard` or another method
    // that locks, or it would deadlock.
    return {Step::transcribe, [this] { return reply(200, answerOf(heard_.back().provider, speech_(heard_.back()))); }};
}

Heard TranscriptionService::hearGemini(const ReceivedRequest& request) const {
    expectPost(request, "application/json");
    // The limit is on the whole body. Base64 makes 4 characters of 3 bytes, so 15,000,000 bytes of
    // inline audio would already fill it.
    expect(request.body.size() <= 20'000'000, "the request is too large");
    const auto body = parseJson(request.body);
    const auto& settings = body.at("generationConfig");
    const auto& message = body.at("contents").at(0);
    // The four required fields are those that `rowOf` gives for Gemini: text, start, end and
    // speaker.
    expect(message.at("role") == "user" && settings.at("responseMimeType") == "application/json" &&
               settings.at("responseSchema").at("properties").at("segments").at("items").at("required").size() == 4,
           "wrong fields");
    Heard heard{.provider = PostProvider::gemini,
                .instruction = field<std::string>(body.at("systemInstruction").at("parts").at(0), "text")};
    const auto& part = message.at("parts").at(0);
    if (const auto* given = findMember(part, "inlineData")) {
        heard.mimeType = field<std::string>(*given, "mimeType");
        heard.audio = decodeAudio(field<std::string>(*given, "data"));
    } else {
        const auto address = field<std::string>(part.at("fileData"), "fileUri");
        const auto base = fmt::format("{}{}", originOf(request), geminiBase);
        expect(address.starts_with(base), "the file is elsewhere");
        // Throws for a name that was never begun or has been deleted, which fails the test like
        // any other check.
        const auto& file = files_.at(address.substr(base.size()));
        // The client must have waited until the file was ready, and must repeat the type it
        // announced at the start.
        expect(file.pollsLeft == 0 && part.at("fileData").at("mimeType") == file.mimeType, "the file is not usable");
        heard.mimeType = file.mimeType;
        heard.audio = file.audio.value();
    }
    // An M4A file has `ftyp` after the four bytes of its first box size; its frames stay 0.
    if (heard.mimeType == "audio/wav")
        heard.frames = PCM16WAV::frames(heard.audio, true);
    else
        expect(heard.mimeType == "audio/m4a" && heard.audio.substr(4, 4) == "ftyp", "the audio is not of its type");
    return heard;
}

TranscriptionService::Call TranscriptionService::beginUpload(const ReceivedRequest& request) {
    expectPost(request, "application/json");
    expect(request.header("X-Goog-Upload-Protocol") == "resumable" &&
               request.header("X-Goog-Upload-Command") == "start",
           "not the start of an upload");
    const auto name = field<std::string>(parseJson(request.body).at("file"), "name");
    // Without a slash, `npos + 1` wraps to 0 and the id is the whole name, which the comparison
    // below then rejects.
    const auto id = name.substr(name.find('/') + 1);
    expect(name == "files/" + id && id.size() <= 40 && !files_.contains(name) &&
               id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == id.npos,
           "the name is not allowed");
    // The client chooses the name, and it is taken from here on, even if a script answers this
    // request. A retry therefore needs a new name. A missing or unreadable length throws.
    files_[name] = {request.header("X-Goog-Upload-Header-Content-Type"),
                    parseNumber<std::size_t>(request.header("X-Goog-Upload-Header-Content-Length")).value()};
    const auto session = fmt::format("{}{}{}{}", originOf(request), uploadPath, uploadQuery, id);
    return {Step::beginUpload, [session] { return reply(200, "", {{"X-Goog-Upload-URL", session}}); }};
}

TranscriptionService::Call TranscriptionService::upload(const ReceivedRequest& request, const std::string& name) {
    auto& file = files_.at(name);
    expectPost(request, "application/octet-stream");
    // The file must come in one piece: offset 0, the final command, and exactly the announced
    // number of bytes.
    expect(request.header("X-Goog-Upload-Command") == "upload, finalize" &&
               request.header("X-Goog-Upload-Offset") == "0" && request.body.size() == file.announcedBytes,
           "not the upload that was announced");
    expect(request.header("x-goog-api-key").empty(), "the key went to an address that the server chose");
    file.audio = request.body;
    file.pollsLeft = processingPolls_;
    // With no polls to wait for, the file is `ACTIVE` in this very answer and the client need not
    // poll.
    const auto record = writeJson({{"file", fileRecord(request, name, file.pollsLeft == 0)}});
    return {Step::upload, [record] { return reply(200, record); }};
}

TranscriptionService::Call TranscriptionService::fileRequest(const ReceivedRequest& request, const std::string& name) {
    expect(isOneOf(request.method, "GET", "DELETE") && request.body.empty(), "wrong method");
    // Erased when served, so a second removal of the same name gets 404.
    if (request.method == "DELETE")
        return {Step::remove, [this, name] { return reply(files_.erase(name) ? 200 : 404); }};
    // Holding the request by reference works because `handle` calls this while the peer is still
    // there.
    return {Step::poll, [this, name, &request] {
                auto& left = files_.at(name).pollsLeft;
                // Counts down before answering: with 2 left, the first poll says `PROCESSING` and
                // the second `ACTIVE`. It stops at 0, so further polls stay ready.
                left = std::max(left - 1, 0);
                return reply(200, writeJson(fileRecord(request, name, left == 0)));
            }};
}

} // namespace orvane::test
