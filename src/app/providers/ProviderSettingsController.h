#pragma once

#include "app/providers/ProviderSettings.h"
#include "app/providers/SettingsPage.h"

#include <functional>

namespace orvane {

// What the settings window shows and edits: its page, one draft for each purpose, and the question that stands
// between a draft and leaving it. It also announces every change of ProviderSettings. A request that is not
// possible now is ignored.
class ProviderSettingsController : public Observable {
    Q_OBJECT

public:
    ProviderSettingsController(const AppContext& context, ProviderSettings& providers);

    ProviderSettings& providers() const { return providers_; }

    SettingsPage page() const { return page_; }
    // Whether `intent` may go ahead now; a page is then shown already. False may mean that the prompt was raised.
    bool request(SettingsIntent intent);
    void configure(ProviderPurpose purpose) { request(SettingsIntent::page(pageOf(purpose))); }

    // Nothing can be left while the prompt waits, so every way of dismissing it must resolve it.
    bool promptPresented() const { return promptPresented_; }
    const std::optional<SettingsIntent>& pendingIntent() const { return pendingIntent_; }
    void resolve(DraftDecision decision);

    const ProviderDraft& draft(ProviderPurpose purpose) const { return drafts_.at(purpose); }
    // Null on a page without a purpose.
    const ProviderDraft* currentDraft() const;
    bool dirty() const { return currentDraft() && currentDraft()->isDirty(); }
    bool hasDirty() const;

    // Every edit of the current draft goes through here. One that moves the draft to another account or origin
    // withdraws the choice of key, unless it makes that choice itself. With `purpose`, only that page is edited.
    void update(const std::function<void(ProviderDraft&)>& edit, std::optional<ProviderPurpose> purpose = {});
    // The key being typed; emptying it returns to the saved one.
    std::string editingSecret() const;
    void setEditingSecret(const std::string& text);
    void reuseKey(ProviderPurpose from);
    void selectManagedOrigin(const std::optional<std::string>& origin);
    void useLocalASR(const std::string& locale, const std::optional<LocalPostModel>& post, bool discardCloudEdits);
    void cancelDraft();
    // Saves the current draft, and says whether it did. A failure keeps the draft and sets the notice.
    Future<bool> save();

    // About the current draft.
    std::optional<std::string> serviceDestination() const;
    std::vector<ProviderPurpose> reusableKeys() const;
    std::optional<std::string> draftIssue() const;
    bool hasCloudEdits() const;

    std::string status(ProviderPurpose purpose) const;
    // A result labels the saved model only if it was obtained with exactly what is, or is then, saved.
    void noteTest(std::string result, const ProviderDraft& tested);

    // Which kind of on-device model their page lists. A view may choose before it opens that page.
    bool modelLibrarySpeakers() const { return modelLibrarySpeakers_; }
    void setModelLibrarySpeakers(bool speakers) { set(modelLibrarySpeakers_, speakers); }

    // Neither loses a draft that could still be saved.
    void reload();
    void retrySettingsLoad();

Q_SIGNALS:
    // A key shown in the clear must be hidden again.
    void visibilityReset();
    // Connection tests must stop and drop their results.
    void testsInvalidated();
    // The prompt was answered so that the window may close; its next request to is granted.
    void closeApproved();

private:
    struct PendingTest {
        ProviderDraft draft;
        std::string result;
    };

    void adoptLoaded(bool configurationsChanged);
    void resetDraft(ProviderPurpose purpose);
    void discard(bool everyDraft);
    bool canSave() const { return providers_.canWrite() && currentDraft(); }
    ScopeExit beginSave();
    Task<bool> saveDraft(ProviderDraft draft, ScopeExit writing);
    Task<> saveAndProceed(Task<bool> saving);
    void proceed();
    void show(SettingsPage page);
    void setPrompt(std::optional<SettingsIntent> intent);

    const AppContext context_;
    ProviderSettings& providers_;
    SettingsPage page_ = SettingsPage::general;
    std::map<ProviderPurpose, ProviderDraft> drafts_;
    // It outlasts the prompt while the draft is being saved.
    std::optional<SettingsIntent> pendingIntent_;
    bool promptPresented_ = false;
    bool closeApproved_ = false;
    bool modelLibrarySpeakers_ = false;
    std::map<ProviderPurpose, std::optional<std::string>> tested_;
    std::optional<PendingTest> pendingTest_;
};

} // namespace orvane
