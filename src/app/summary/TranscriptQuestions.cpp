/*
 * Builds excerpts from saved transcripts and puts a single question about an excerpt to the
 * language model. answer() wraps ask() and turns its failures into a notice, letting only a
 * cancellation through as an exception. ask() leases the settings, builds the request and sends it
 * on separate threads, and calls stillValid() at the start, before sending and after the reply,
 * because the selection, the capture or the settings can change during each wait.
 */
#include "app/summary/TranscriptQuestions.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/capture/CaptureController.h"
#include "app/providers/ProviderSettings.h"
#include "app/summary/SummaryFailure.h"
#include "app/transcript/TranscriptIndex.h"
#include "core/library/Recording.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/TranscriptQuestion.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {

TranscriptExcerpt savedExcerpt(const Recording& recording, bool realtimeVersion) {
    std::vector<TranscriptExcerpt::Line> lines;
    // A chosen version that is empty gives way to the other: with realtimeVersion set but no live
    // documents, `live` is false and the later transcript is used. If both are empty, no lines
    // result.
    const bool live = (realtimeVersion || recording.postTranscript.empty()) && !recording.realtimeTranscript.empty();
    // Times go from milliseconds to seconds, so 1500 becomes 1.5. A sentence without a begin time
    // keeps none.
    if (live)
        for (const auto& document : recording.realtimeTranscript)
            for (const auto& sentence : document.sentences)
                if (sentence.isFinal)
                    lines.push_back({sentence.beginMilliseconds.transform([](auto ms) { return double(ms) / 1000; }),
                                     sentence.text});
    // The span is empty for the live version, so lines of the two versions are never mixed.
    for (const auto& chunk : live ? std::span<const PostChunkText>() : std::span(recording.postTranscript.chunks())) {
        // Where the sentences may not give the whole text, the chunk becomes one line without a
        // time, so that nothing is left out of the excerpt.
        if (hasCompleteRows(chunk))
            for (const auto& sentence : chunk.sentences)
                lines.push_back({sentence.start, sentence.text});
        else
            lines.push_back({std::nullopt, chunk.fullText});
    }
    return TranscriptExcerpt::of(lines);
}

TranscriptQuestions::TranscriptQuestions(const AppContext& context, ProviderSettings& providers,
                                         const CaptureController& capture)
    : context_(context), providers_(providers), capture_(capture), transport_(context.services.network) {}

Task<std::expected<std::string, std::string>> TranscriptQuestions::answer(Question question) {
    bool sent = false;
    auto answered = co_await attempt(ask(std::move(question), sent));
    if (answered)
        co_return std::move(*answered);
    const std::exception& error = exceptionOf(answered.error());
    // A cancellation is no answer and deserves no notice, so the original exception goes on to the
    // awaiting caller.
    if (isCancelled(error))
        std::rethrow_exception(answered.error());
    co_return std::unexpected(questionFailureNotice(error, sent));
}

Task<std::string> TranscriptQuestions::ask(Question question, bool& sent) {
    const auto store = providers_.postProviderStore();
    require(store && stillValid(question), SummaryError::invalidSource);
    const auto lease = co_await runOnOwnThread([&] { return store->lease(ProviderPurpose::summary); });
    // The stored settings are compared too, not only the ones providers_ reports, so the
    // credentials are read only for the configuration the user was shown.
    require(lease.configuration() == question.configuration, SummaryError::conflict);

    const ProviderFields& fields = question.configuration.fields();
    const auto destination = endpoints::summary(fields);
    const auto request = co_await runOnOwnThread([&](std::stop_token stop) {
        return TranscriptQuestion::request(fields, question.excerpt, question.text,
                                           store->read(lease, destination, stop));
    });
    co_await checkCancelled();
    // Fails with `sent` still false, while the same check after the reply fails with it true,
    // which lets the notice tell the two cases apart.
    require(stillValid(question), SummaryError::conflict);

    sent = true;
    const auto reply =
        co_await runOnOwnThread([&](std::stop_token stop) { return transport_.send(request, destination, stop); });
    co_await checkCancelled();
    // A reply that comes back after the selection or the settings have changed is discarded before
    // it is decoded.
    require(stillValid(question), SummaryError::conflict);
    co_return TranscriptQuestion::decode(reply);
}

bool TranscriptQuestions::isCurrentCapture(Uuid owner) const {
    return capture_.isBusy() && capture_.snapshot().sessionID == owner;
}

bool TranscriptQuestions::stillValid(const Question& question) const {
    if (providers_.saved()[ProviderPurpose::summary] != question.configuration)
        return false;
    // A live question depends only on its capture still running. What is selected in the library
    // does not matter to it.
    if (question.live)
        return isCurrentCapture(question.owner);
    // A saved recording must still be the visible selection outside the trash, and a capture that
    // has started meanwhile also ends the question.
    const ActivityFacts& facts = context_.activity.facts();
    return facts.selectionVisible && facts.selectedID == question.owner && !facts.showDeleted && !captureActive(facts);
}

} // namespace orvane
