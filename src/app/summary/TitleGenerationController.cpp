/*
 * Takes a title suggestion through three background steps started by begin(): preparing a consent
 * from the selected recording, sending its text to the language model, and writing the result to
 * the library. Each step hands over through shared state: consent_ is what confirm() needs,
 * suggestion_ is what apply() needs. busy_ goes up in begin() and comes down only at the end of
 * the step itself, so a cancelled step still counts as running until then. publish() copies the
 * resulting lock into the activity facts and notifies observers.
 */
#include "app/summary/TitleGenerationController.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/QuitGate.h"
#include "app/providers/ProviderSettings.h"
#include "app/summary/SummaryFailure.h"
#include "base/Text.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/TitleGenerationProtocol.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummarySources.h"

namespace orvane {
namespace {

// These three block.
SummarySourcePreview eitherPreview(const LocalLibrary& library, const Uuid& recordingID, SummarySourceKind preferred,
                                   const std::stop_token& stop) {
    // A failure of the preferred kind is swallowed here, but one of the fallback goes on to the
    // caller. With `post` preferred and no usable preview of it, `live` is tried, and an error
    // then describes `live`.
    if (auto preview = outcomeOf([&] { return SummarySources::preview(library, recordingID, preferred, stop); }))
        return std::move(*preview);
    const auto other = preferred == SummarySourceKind::post ? SummarySourceKind::live : SummarySourceKind::post;
    return SummarySources::preview(library, recordingID, other, stop);
}

std::string openingText(const LocalLibrary& library, const SummarySourcePreview& source, const std::stop_token& stop) {
    // Counts from 1 and stops at the shorter of the source and the protocol's limit, so a short
    // transcript is taken whole and a long one only from its beginning.
    const SummaryTextRange range{
        1, std::min<std::int64_t>(source.characterCount, TitleGenerationProtocol::maximumCharacters)};
    std::string opening;
    for (const auto& unit : SummarySources::manifest(library, source, range, stop).units)
        opening += unit.text;
    // A source of nothing but whitespace fails before a consent exists, so the user is never asked
    // to confirm an empty text.
    require(!text::isBlank(opening), SummaryError::invalidSource);
    return opening;
}

// `sent` turns true once the request may reach the provider.
std::string suggestTitle(const TitleGenerationConsent& consent, const LocalLibrary& library,
                         ProviderSettingsStore& providers, const SummaryTransport& transport, bool& sent,
                         const std::stop_token& stop) {
    const auto lease = providers.lease(ProviderPurpose::summary);
    // The settings or the transcript may have changed while the consent was on screen. Both are
    // compared before the credentials are read, because the text sent is the stored consent.text
    // and is not built anew from the library.
    require(lease.configuration() == consent.configuration &&
                SummarySources::preview(library, consent.source.recordingID, consent.source.kind, stop) ==
                    consent.source,
            SummaryError::conflict);
    const ProviderFields& fields = consent.configuration.fields();
    const auto destination = endpoints::summary(fields);
    const auto request =
        TitleGenerationProtocol::request(fields, consent.text, providers.read(lease, destination, stop));
    throwIfCancelled(stop);
    // Set before the send and not after it: a send that throws may have reached the provider
    // already, and the failure notice depends on this flag.
    sent = true;
    return TitleGenerationProtocol::decode(transport.send(request, destination, stop));
}

} // namespace

TitleGenerationController::TitleGenerationController(const AppContext& context, const SummaryRequests& requests,
                                                     ProviderSettings& providers)
    : context_(context), requests_(requests), providers_(providers), transport_(context.services.network) {
    requests.onChange(this, [this] { notify(); });
    // A consent belongs to the recording that was selected when it was asked for, so another
    // selection drops it.
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, [this] { cancel(); });
    connect(&context.quitGate, &QuitGate::mainWindowClosed, this, [this] { cancel(); });
    // The closer cancels first and then returns the join. As cancel() does nothing during a write,
    // the join then waits for the write to end instead of cutting it short.
    context.quitGate.addCloser([this] {
        cancel();
        return task_.join();
    });
}

bool TitleGenerationController::selectionHasTranscript() const {
    const auto item = context_.browser.selectedItem();
    return item && item->hasTranscript();
}

bool TitleGenerationController::canGenerateTitle() const {
    return requests_.hasLanguageModel() && canSendSelectedText(context_.activity.facts()) && selectionHasTranscript();
}

std::string TitleGenerationController::titleAvailabilityHelp() const {
    // The first condition that fails gives the text: with neither a model nor a transcript, the
    // missing model is named.
    if (!requests_.hasLanguageModel())
        return "请先配置语言模型";
    if (!selectionHasTranscript())
        return "需要已保存的转写文字";
    if (const auto reason = externalLockReason(context_.activity.facts()))
        return *reason + "，结束或取消后可生成标题";
    return "生成智能标题";
}

void TitleGenerationController::ask() {
    if (!canGenerateTitle())
        return;
    const auto item = context_.browser.selectedItem();
    begin(prepareConsent(item->id(), item->recording.title, requests_.summarySourceKind()));
}

Task<> TitleGenerationController::prepareConsent(Uuid recordingID, std::string title, SummarySourceKind kind) {
    const auto library = context_.session.library();
    // Kept in the consent, so that suggestTitle() can tell whether the settings still are the ones
    // the user agreed to.
    const auto configuration = providers_.saved()[ProviderPurpose::summary];
    auto prepared = co_await attempt(runOnOwnThread([&](std::stop_token stop) {
        const auto source = eitherPreview(*library, recordingID, kind, stop);
        return TitleGenerationConsent{Uuid::random(), title, source, configuration,
                                      openingText(*library, source, stop)};
    }));
    busy_ = false;
    // The result of a cancelled step is dropped. Otherwise a consent for the earlier selection
    // would appear after cancel() had cleared it.
    if (!task_.isCancelled()) {
        if (prepared)
            consent_ = std::move(*prepared);
        else
            notice_ = "智能标题需要可用的语言模型和已保存转写";
    }
    publish();
}

void TitleGenerationController::confirm() {
    // consent_ stays set once a suggestion has arrived, so suggestion_ must be tested as well to
    // keep a second confirmation from sending the text again.
    if (busy_ || suggestion_ || !consent_)
        return;
    if (canConfirm(context_.activity.facts(), OutboundJob::title))
        begin(requestSuggestion(*consent_));
    else
        set(notice_, "纪要或其他外发任务进行中，结束或取消后再生成标题");
}

// Takes the consent by value, because cancel() may reset consent_ while the request is still
// running.
Task<> TitleGenerationController::requestSuggestion(TitleGenerationConsent consent) {
    const auto library = context_.session.library();
    const auto store = providers_.store();
    bool sent = false;
    // The worker borrows the locals of this coroutine by reference, `sent` among them. They
    // outlive it because the coroutine stays suspended here until the work has ended.
    const auto title = co_await attempt(runOnOwnThread(
        [&](std::stop_token stop) { return suggestTitle(consent, *library, *store, transport_, sent, stop); }));
    busy_ = false;
    if (!task_.isCancelled()) {
        if (title)
            suggestion_ = *title;
        else if (isCancelled(exceptionOf(title.error())))
            notice_ = "已取消，原标题保留";
        else
            notice_ = titleFailureNotice(exceptionOf(title.error()), sent);
    }
    publish();
}

void TitleGenerationController::apply() {
    if (busy_ || !suggestion_ || context_.activity.facts().isMutating)
        return;
    // Raised before the step starts, since from here on cancel() must leave the consent, the
    // suggestion and the task alone.
    applying_ = true;
    begin(writeTitle(*consent_, *suggestion_, context_.activity.hold(&ActivityFacts::isMutating)));
}

// The unnamed last parameter holds isMutating for as long as the coroutine lives, so the flag
// covers the refresh as well as the write.
Task<> TitleGenerationController::writeTitle(TitleGenerationConsent consent, std::string title, ScopeExit) {
    const auto written = co_await attempt(context_.session.run([&](LocalLibrary& library) {
        SummarySources::applyTitleSuggestion(library, title, consent.originalTitle, consent.source);
    }));
    if (written) {
        // Runs while applying_ is still set, so a selection change signalled by the refresh cannot
        // cancel this step halfway.
        co_await context_.browser.refresh();
        consent_.reset();
        suggestion_.reset();
    } else {
        // The consent and the suggestion remain, so the lock stays on until the user closes them
        // through cancel().
        notice_ = "录音、文字或标题已变更，建议未应用，请重新生成";
    }
    busy_ = applying_ = false;
    publish();
}

void TitleGenerationController::cancel() {
    if (applying_)
        return;
    // busy_ is deliberately not lowered here. The running step does that when it ends, and
    // sourceLocked() holds until then even though the consent is gone.
    task_.cancel();
    consent_.reset();
    suggestion_.reset();
    notice_.reset();
    publish();
}

void TitleGenerationController::begin(Task<> step) {
    // Raised before the spawn because the step lowers it at its end; raised afterwards, it could
    // stay set if the step finished at once.
    busy_ = true;
    notice_.reset();
    task_ = spawnLogged(context_.executor, std::move(step));
    publish();
}

void TitleGenerationController::publish() {
    // The lock also covers the pauses between steps: with a consent waiting for confirmation,
    // nothing runs but titleLocked is still true.
    context_.activity.setFlag(&ActivityFacts::titleLocked, sourceLocked());
    notify();
}

} // namespace orvane
