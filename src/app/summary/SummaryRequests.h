#pragma once

#include "app/summary/SummaryController.h"

namespace orvane {

// What the user may ask about the summary of the selected recording, and the transcript that it would be made from.
// It also changes with the activity, the saved providers and the controller.
class SummaryRequests : public Observable {
public:
    SummaryRequests(const AppContext& context, SummaryController& summary, ProviderSettings& providers);

    SummaryController& summary() const { return summary_; }
    bool hasLanguageModel() const;

    // A recording with only one kind of transcript chooses that kind, while no job holds the source and the recording
    // can be processed.
    SummarySourceKind summarySourceKind() const { return kind_; }
    void setSummarySourceKind(SummarySourceKind kind);
    // Absent when there is no complete transcript of that kind.
    const std::optional<SummarySourcePreview>& summaryPreview() const { return preview_; }
    bool summaryPreviewLoading() const { return previewLoading_; }

    bool canSummarize() const;
    // Not every refusal has one.
    std::optional<std::string> summaryBlockReason() const;
    void askSummary(std::optional<SummaryTextRange> range = std::nullopt);
    bool canRetrySummary() const;
    // Why the selected recording's unfinished summary has to wait for another job before it can be retried.
    std::optional<std::string> retryWaitReason() const;
    void retrySummary();
    bool canCancelSelectedSummary() const;
    void cancelSelectedSummary();
    void returnToSummaryOwner();

    std::string unfinishedSummaryTitle(const SummaryUnfinishedJob& job) const;
    // Also into recently deleted.
    void goToUnfinishedSummary(const SummaryUnfinishedJob& job);

private:
    void followSelection();
    void loadPreview();
    Task<> readPreview(Uuid recordingID, SummarySourceKind kind);
    Task<> reveal(Uuid recordingID);

    const AppContext context_;
    SummaryController& summary_;
    ProviderSettings& providers_;
    SummarySourceKind kind_ = SummarySourceKind::post;
    std::optional<SummarySourcePreview> preview_;
    bool previewLoading_ = false;
    Job<> reading_;
};

} // namespace orvane
