#pragma once

#include "app/post/PostConsent.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Sheet.h"

class QPlainTextEdit;

namespace orvane {

class Label;
class LocalPostModels;
class Picker;
class PostRequests;
struct Workbench;

// Says what a transcription will process, where, and what it may cost, and starts it when the user agrees.
// It shows the controller's current consent, and lasts no longer than that.
class PostConsentView : public Sheet {
public:
    PostConsentView(const Workbench& workbench, PostRequests& requests);

private:
    QLayout* makeFacts();
    QWidget* makeModelField();
    LayoutItems makeOnDeviceNotes();
    LayoutItems makeSendingNotes(const std::string& destination);
    QLayout* makeParticipantsField();
    LayoutItems makeOnDeviceButtons();

    const LocalPostModel& chosenModel() const { return selection_ ? *selection_ : *consent_.localModel(); }
    std::optional<std::string> modelIssue() const;
    std::string participants() const;
    void addParticipant(const std::string& name);
    void manageModels();
    void refresh();
    void refreshModels();

    const Workbench& workbench_;
    PostRequests& requests_;
    const PostConsent consent_;
    // Null unless the job is to run on this computer.
    LocalPostModels* const models_;
    std::optional<LocalPostModel> selection_;
    // The picker's entries; an absent one is the system's recognizer.
    std::vector<std::optional<XASRModel>> offered_;

    Button* confirm_;
    // Each is null on a route that does not have it.
    Picker* picker_ = nullptr;
    Label* issue_ = nullptr;
    Button* cancelDownload_ = nullptr;
    QPlainTextEdit* participants_ = nullptr;
};

} // namespace orvane
