#pragma once

#include "app/summary/SummaryRequests.h"

namespace orvane {

struct TitleGenerationConsent {
    Uuid id;
    std::string originalTitle;
    SummarySourcePreview source;
    ProviderConfiguration configuration;
    // Exactly what is sent.
    std::string text;
};

// Has the language model suggest a title for the selected recording: ask, confirm, then apply. The title changes only
// if it and the transcript are still what the user saw. It also changes with `requests`.
class TitleGenerationController : public Observable {
public:
    TitleGenerationController(const AppContext& context, const SummaryRequests& requests, ProviderSettings& providers);

    const std::optional<TitleGenerationConsent>& consent() const { return consent_; }
    const std::optional<std::string>& suggestion() const { return suggestion_; }
    bool busy() const { return busy_; }
    bool applying() const { return applying_; }
    const std::optional<std::string>& notice() const { return notice_; }
    bool sourceLocked() const { return busy_ || consent_; }

    bool canGenerateTitle() const;
    std::string titleAvailabilityHelp() const;

    void ask();
    void confirm();
    void apply();
    // Drops the consent, the suggestion and the notice, and stays busy until a request has really ended.
    // Ignored while applying.
    void cancel();

private:
    bool selectionHasTranscript() const;
    void begin(Task<> step);
    Task<> prepareConsent(Uuid recordingID, std::string title, SummarySourceKind kind);
    Task<> requestSuggestion(TitleGenerationConsent consent);
    Task<> writeTitle(TitleGenerationConsent consent, std::string title, ScopeExit mutating);
    void publish();

    const AppContext context_;
    const SummaryRequests& requests_;
    ProviderSettings& providers_;
    const SummaryTransport transport_;
    std::optional<TitleGenerationConsent> consent_;
    std::optional<std::string> suggestion_;
    bool busy_ = false;
    bool applying_ = false;
    std::optional<std::string> notice_;
    Job<> task_;
};

} // namespace orvane
