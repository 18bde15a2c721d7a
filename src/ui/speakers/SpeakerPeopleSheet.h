#pragma once

#include "base/Worker.h"
#include "ui/kit/Sheet.h"
#include "ui/speakers/SpeakerReview.h"
#include "ui/speakers/SpeakerViewContext.h"

#include <QListView>
#include <QPointer>

namespace orvane {

class EmptyDetail;
class Label;
class SearchField;
class SegmentedControl;
class TextField;

// The people library: the people who are not deleted, searched and filtered, each with a profile of the recordings
// linked to them and their voiceprints; people are created, renamed, forgotten and deleted here.
class SpeakerPeopleSheet : public Sheet {
public:
    SpeakerPeopleSheet(QWidget* parent, const SpeakerViewContext& context);
    ~SpeakerPeopleSheet() override;

    // The people listed, as the search and the filter leave them, by name.
    std::vector<SpeakerPerson> people() const;
    // The person shown: the one selected, or the first listed.
    std::optional<SpeakerPerson> active() const;
    bool canSave() const;
    // Adds a person with the draft name, or renames the one being edited.
    void save();
    // The stretch of the person's speech in the selected recording's analysis that could be enrolled.
    std::optional<SpeakerRememberSelection> sample(const SpeakerPerson& person) const;

    QListView* list() const { return list_; }
    QRect rowRect(int row) const;

    void reject() override;

private:
    class Model;
    class Row;

    void choose(const QModelIndex& index);
    bool composing() const { return creating_ || editing_; }
    bool filtered() const;
    std::set<Uuid> enrolled() const;
    void startCreating();
    void startRenaming(const SpeakerPerson& person);
    void closeComposer();
    void askToForget(const SpeakerPerson& person, bool deleting);
    void loadLinks(const SpeakerPerson& person);
    void refresh();
    void fillProfile(const SpeakerPerson& person);
    static Task<> saved(QPointer<SpeakerPeopleSheet> sheet, Task<SpeakerEditResult> edit, std::set<Uuid> known,
                        std::optional<Uuid> renamed);
    static Task<> loaded(QPointer<SpeakerPeopleSheet> sheet, std::shared_ptr<Worker> worker,
                         std::shared_ptr<SpeakerStore> store, Uuid person, Uuid request);

    SpeakerViewContext context_;
    std::string query_;
    bool voiceOnly_ = false;
    std::optional<Uuid> selection_;
    std::optional<SpeakerPerson> editing_;
    bool creating_ = false;
    std::optional<std::set<Uuid>> links_;
    bool loadError_ = false;
    // What kept the links from the library, where that is known.
    std::optional<std::string> loadCause_;
    std::optional<Uuid> linksFor_;
    Uuid linksRequest_;
    std::map<Uuid, MeetingSpeakers::Clip> clips_;
    std::optional<Uuid> clipsFor_;
    std::string profileKey_;
    const std::shared_ptr<Worker> worker_ = std::make_shared<Worker>("people");

    Label* count_;
    Button* create_;
    SearchField* search_;
    SegmentedControl* filter_;
    Model* model_;
    QListView* list_;
    QWidget* listColumn_;
    Label* paneTitle_;
    Button* done_;
    QWidget* composer_;
    TextField* draft_;
    Label* composerNote_;
    Button* composerCancel_;
    Button* composerSave_;
    QWidget* profile_;
    QBoxLayout* profileLayout_;
    EmptyDetail* empty_;
    Button* emptyAction_;
    Label* notice_;
};

} // namespace orvane
