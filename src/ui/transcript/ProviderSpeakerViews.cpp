/*
 * Shows the speaker labels of one transcript chunk as a strip of chips, and the sheet that gives
 * one of them a name or a person. A chip passes its key to the controller's ask(), and the sheet
 * starts from the controller's draft and hands the result to save(). The chips' texts are set once
 * from the snapshot given to the constructor, and only their enabling follows the controller and
 * the activity. A new alias therefore shows only in a newly built view.
 */
#include "ui/transcript/ProviderSpeakerViews.h"

#include "app/Activity.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"

namespace orvane {
namespace {

// Entry 0 stands for no person, so each person sits one place after their index in `people`.
// ProviderSpeakerNameSheet relies on this offset. A chosen person who is not in the list falls
// back to entry 0.
Picker* makePersonPicker(const std::vector<SpeakerPerson>& people, const std::optional<Uuid>& chosen) {
    std::vector<UiText> options{"仅本场名称"};
    int current = 0;
    for (const SpeakerPerson& person : people) {
        // The size before the append is the index that this person gets: 1 for the first.
        if (person.id == chosen)
            current = int(options.size());
        options.emplace_back(person.name);
    }
    // The callback is empty because the sheet connects to the picker's signal itself.
    auto* picker = new Picker("关联人物", options, [](int) {});
    picker->setCurrentIndex(current);
    return picker;
}

} // namespace

std::vector<ProviderSpeakerKey> labelsOf(const PostChunkText& chunk, const ProviderSpeakerNamesSnapshot& names) {
    std::vector<ProviderSpeakerKey> labels;
    // A key belongs to the chunk only if all four parts of the origin agree, so labels of another
    // attempt or configuration are left out. The order of the targets is kept.
    for (const auto& [key] : names.targets)
        if (chunk.origin == TranscriptOrigin{key.originJobID, key.chunkID, key.attemptID, key.configurationRevision})
            labels.push_back(key);
    return labels;
}

ProviderSpeakerLabelsView::ProviderSpeakerLabelsView(const AppContext& context,
                                                     const ProviderSpeakerNamesSnapshot& names,
                                                     const PostChunkText& chunk,
                                                     ProviderSpeakerNamesController& controller) {
    const auto labels = labelsOf(chunk, names);
    QBoxLayout* chips = row(8);
    for (const ProviderSpeakerKey& key : labels) {
        // namedSpeakers may be unset, which counts as not named. An alias replaces either form.
        std::string name = chunk.namedSpeakers == true ? key.rawLabel : fmt::format("未命名 ({})", key.rawLabel);
        if (const ProviderSpeakerAlias* alias = names.alias(key))
            name = alias->name;
        // The key is captured by value, since `labels` ends with the constructor.
        auto* chip = new Button(name, [&controller, key] { controller.ask(key); });
        chip->symbol("pencil")->textStyle({12.5, QFont::Medium})->tip("命名此说话人");
        // The raw label is part of the spoken name, which tells apart chips that show the same
        // alias.
        chip->setAccessibleName(UiText(fmt::format("命名标签 {}，当前为{}", key.rawLabel, name)));
        append(chips, chip);
    }
    append(chips, stretch);
    QScrollArea* strip = scrolled(chips);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Measured once the chips are in the row, so that the strip is one row high and a long row
    // scrolls sideways.
    strip->setFixedHeight(chips->sizeHint().height());
    auto* heading = new Label(fmt::format("说话人（{}）", labels.size()), type::banner, tone::secondaryInk);
    setLayout(column(6, {heading, strip}, padding(0, 2)));
    observe(this, {&controller, &context.activity},
            [strip, &controller] { strip->widget()->setEnabled(controller.canAsk()); });
}

ProviderSpeakerNameSheet::ProviderSpeakerNameSheet(QWidget* parent, ProviderSpeakerNamesController& controller)
    : Sheet(parent, 440) {
    // The controller must have a draft when the sheet is made.
    const ProviderSpeakerNameIntent& draft = *controller.draft();
    Picker* person = makePersonPicker(controller.people(), draft.personID);
    // The list is copied, so an index still means the person it was filled with if the
    // controller's list changes. Index 2 gives people[1], while 0 and -1 give no person.
    const auto personID = [person, people = controller.people()] {
        return person->currentIndex() > 0 ? std::optional(people[person->currentIndex() - 1].id) : std::nullopt;
    };
    auto* name = new TextField("名称");
    name->setValue(draft.name);
    auto* notice = new Label({}, type::body, tone::secondaryInk);
    auto* status = new Label({}, type::body, tone::secondaryInk);
    QWidget* progress = box(row(8, {new Spinner(14), status}));
    auto* cancel = new Button("取消", [&controller] { controller.cancel(); });
    Button* save = defaultButton("保存", [=, &controller] { controller.save(name->value(), personID()); });
    onCancel([&controller] { controller.cancel(); });
    setLayout(column(16,
                     {sheetTitle("命名说话人"),
                      new Label(fmt::format("标签「{}」", draft.key.rawLabel), type::body, tone::secondaryInk),
                      row(12, {new Label("关联人物"), grow(person)}), name, notice,
                      row(8, {progress, stretch, cancel, save})},
                     sheetPadding));

    // Runs on edits of either field as well as on changes of the controller, because saving
    // depends on all three.
    const Action refresh = [=, this, &controller] {
        // A chosen person makes the name field needless, so it is hidden and may be blank. Without
        // a person, a name that is not blank is required to save.
        name->setVisible(!personID());
        notice->showText(controller.notice());
        progress->setVisible(controller.busy());
        status->setText(controller.cancelling() ? "正在取消" : "正在保存");
        cancel->setEnabled(!controller.cancelling());
        save->setEnabled(!controller.busy() && (personID() || !text::isBlank(name->value())));
        setDismissible(!controller.busy());
    };
    connect(name, &QLineEdit::textChanged, this, refresh);
    connect(person, &QComboBox::currentIndexChanged, this, refresh);
    observe(this, {&controller}, refresh);
    // The draft's name is selected so that typing replaces it.
    name->selectAll();
    name->setFocus();
}

} // namespace orvane
