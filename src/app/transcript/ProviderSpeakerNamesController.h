#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "core/post/ProviderSpeakerNames.h"

namespace orvane {

// Names one speaker label of the selected recording's transcript at a time. The names themselves come with the list's
// items, so whoever changes the people refreshes the list.
class ProviderSpeakerNamesController : public Observable {
public:
    explicit ProviderSpeakerNamesController(const AppContext& context);

    // The label being named, with what it is called now. The sheet is open while there is one.
    const std::optional<ProviderSpeakerNameIntent>& draft() const { return draft_; }
    // Those whom the draft can be linked to.
    const std::vector<SpeakerPerson>& people() const { return people_; }
    bool busy() const { return busy_; }
    bool cancelling() const { return cancelling_; }
    const std::optional<std::string>& notice() const { return notice_; }
    bool sourceLocked() const { return busy_ || draft_; }

    // It also depends on the activity.
    bool canAsk() const;
    // Opens a draft, unless the label is not one of the selected recording's.
    void ask(const ProviderSpeakerKey& key);
    // A person holds over the typed name. A failure keeps the draft.
    void save(std::string name, std::optional<Uuid> personID);
    // Closes the draft, once a save that is under way has ended.
    void cancel();

private:
    Task<> store(ProviderSpeakerNameIntent edit);
    Task<> close();
    void dropOutdatedDraft();
    void publish();

    const AppContext context_;
    std::optional<ProviderSpeakerNameIntent> draft_;
    std::vector<SpeakerPerson> people_;
    bool busy_ = false;
    bool cancelling_ = false;
    std::optional<std::string> notice_;
    Job<> saving_;
};

} // namespace orvane
