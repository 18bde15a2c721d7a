/*
 * Asks for consent before a recording is transcribed, either on this computer or by sending it
 * out. models_ tells the two apart: when set, the sheet watches the local models and has their
 * download and settings buttons; when null, it shows the destination, the disclosure and, for
 * chunked requests, a participants field. Changes to either end in refresh, which works out one
 * issue, shows it and enables the confirm button when there is none.
 */
#include "ui/post/PostConsentView.h"

#include "app/post/LocalPostModels.h"
#include "app/post/PostRequests.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostTexts.h"
#include "ui/post/PostViews.h"
#include "ui/shell/Workbench.h"

#include <QFormLayout>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace orvane {
namespace {

constexpr int sheetWidth = 540;
constexpr int participantsHeight = 58;

int sheetHeight(const PostConsent& consent) {
    const int replacedKeyNote = consent.replacedKey ? 50 : 0;
    // Chunked requests get the tallest sheet, as they add the participants field. With a replaced
    // key as well, the height is 530 + 50 = 580.
    return (consent.configuration.fields().usesGeminiChunks() ? 530
            : consent.localModel()                            ? 330
                                                              : 440) +
           replacedKeyNote;
}

Label* secondary(const UiText& text = {}) {
    return new Label(text, type::body, tone::secondaryInk);
}

Label* abridged(const UiText& text, int lines) {
    auto* label = (new Label(text))->lines(lines);
    setTip(label, text);
    return label;
}

} // namespace

// Needs a pending consent, which is dereferenced at once. models_ reads consent_, and confirm_
// reads models_, so the members must be declared in that order.
PostConsentView::PostConsentView(const Workbench& workbench, PostRequests& requests)
    : Sheet(workbench.window, sheetWidth, sheetHeight(*requests.transcription().consent())),
      workbench_(workbench),
      requests_(requests),
      consent_(*requests.transcription().consent()),
      models_(consent_.localModel() ? requests.transcription().localModels() : nullptr),
      confirm_(defaultButton(models_ ? "开始转写" : "确认发送", [this] {
          // Selection and names are read when the button is pressed, so the last edits count.
          requests_.transcription().confirm(consent_.id, {selection_, participants()});
      })) {
    onCancel([this] { requests_.transcription().dismissConsent(); });

    auto* content = column(18, {sheetTitle(consentTitle(consent_)), makeFacts()}, sheetPadding);
    for (const LayoutItem& note : models_ ? makeOnDeviceNotes() : makeSendingNotes(consent_.destination().value()))
        append(content, note);
    append(content, stretch);
    LayoutItems footer = models_ ? makeOnDeviceButtons() : LayoutItems();
    footer.insert(footer.end(), {stretch, cancelButton(), confirm_});
    setLayout(column(0, {grow(scrolled(content)), divider(), row(8, footer, padding(20))}));

    if (models_)
        models_->refresh(consent_.localModel()->locale);
    // Local models can change while the sheet is open, through a download for instance. Sending
    // has no source to watch; its text field calls refresh itself.
    observe(this, models_ ? Sources{models_} : Sources(), [this] { refresh(); });
    if (models_)
        confirm_->setFocus();
    else
        focusContent();
}

QLayout* PostConsentView::makeFacts() {
    auto* facts = new QFormLayout;
    facts->setContentsMargins({});
    facts->setHorizontalSpacing(16);
    facts->setVerticalSpacing(10);
    facts->setLabelAlignment(Qt::AlignLeft);
    // The title comes from the current selection, so the row is left out if that is not the
    // recording the consent is for.
    if (const auto item = workbench_.context.browser.selectedItem(); item && item->id() == consent_.recordingID)
        facts->addRow(secondary("录音"), abridged(item->recording.title, 2));
    facts->addRow(secondary(consent_.canChooseModel() ? "本次模型" : "模型"), makeModelField());
    facts->addRow(secondary("音频范围"), new Label(consentRangeText(consent_)));
    if (consent_.managedIdentity)
        facts->addRow(secondary("托管账号"), (new Label(consent_.managedIdentity->email))->selectable());
    return facts;
}

QWidget* PostConsentView::makeModelField() {
    if (!consent_.canChooseModel())
        return abridged(consentModelName(consent_), 3)->selectable();
    picker_ = new Picker("本次模型", {}, [this](int index) {
        // The picker's index is an index into offered_, where entry 0 is the system recogniser,
        // held as an empty optional. at() throws on an index outside the list.
        selection_ = {consent_.localModel()->locale, offered_.at(static_cast<std::size_t>(index))};
        refresh();
    });
    return picker_;
}

LayoutItems PostConsentView::makeOnDeviceNotes() {
    // refresh writes to this label, which is made here or in makeParticipantsField. A sending
    // consent without that field makes none, hence the test there.
    issue_ = secondary();
    const char* note = consent_.canChooseModel() ? "仅用于本次转写，不更改默认模型。" : "音频仅在本机处理。";
    return {secondary(note)->symbol("lock"), issue_};
}

LayoutItems PostConsentView::makeSendingNotes(const std::string& destination) {
    LayoutItems notes{(new Label(destination, type::callout))->selectable()};
    if (consent_.configuration.fields().usesGeminiChunks())
        notes.emplace_back(makeParticipantsField());
    notes.emplace_back(secondary(consentDisclosure(consent_)));
    if (consent_.earlierJob() && consent_.earlierMayHaveBilled)
        notes.emplace_back(secondary("服务器可能已处理，重试可能再次计费。"));
    if (consent_.replacedKey)
        notes.emplace_back(
            secondary(replacedKeyNote(*consent_.replacedKey, "取消任务"))->symbol("exclamationmark.triangle"));
    return notes;
}

QLayout* PostConsentView::makeParticipantsField() {
    const UiText title = "参会人名单提示（可选）";
    participants_ = new QPlainTextEdit;
    participants_->setAccessibleName(title);
    participants_->setPlaceholderText("例如：张三-产品、李四-后端");
    // Tab moves on to the next control instead of being typed into the names.
    participants_->setTabChangesFocus(true);
    participants_->setFixedHeight(participantsHeight);
    connect(participants_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    issue_ = new Label({}, type::body, tone::danger);

    const auto listPeople = [this](QMenu& menu) {
        for (const std::string& name : consent_.knownPeople)
            addItem(menu, {.text = name, .action = [this, name] { addParticipant(name); }});
    };
    QWidget* people = nullptr;
    if (!consent_.knownPeople.empty())
        people = (new Button("从人物库添加", Button::Role::link))->menu(listPeople, true);
    return column(8, {row(8, {new Label(title), stretch, people}), participants_, issue_});
}

LayoutItems PostConsentView::makeOnDeviceButtons() {
    QWidget* manage = nullptr;
    if (workbench_.transcriptionModelSheet)
        manage = new Button("管理本机模型…", [this] { manageModels(); });
    cancelDownload_ = (new Button("取消下载", [this] {
                          models_->cancelDownload();
                      }))->tip("停止等待语言包下载，之后可在“管理本机模型”中重新下载");
    auto* settings = new Button("转写设置…", [this] {
        reject();
        openPostSettings(workbench_, requests_);
    });
    return {manage, cancelDownload_, settings};
}

std::optional<std::string> PostConsentView::modelIssue() const {
    // An empty model means the system recogniser, which reports its own issue. models_ is used
    // unchecked, so this is for on-device consents alone.
    const auto& [locale, model] = chosenModel();
    if (!model)
        return models_->systemRecognizerIssue(locale);
    if (!models_->installed().contains(*model))
        return fmt::format("未安装 {}", displayName(*model));
    return std::nullopt;
}

std::string PostConsentView::participants() const {
    // The text is UTF-8, so the limit in refresh counts bytes: 张三 takes 6. Without the field the
    // result is empty.
    return participants_ ? participants_->toPlainText().toStdString() : "";
}

void PostConsentView::addParticipant(const std::string& name) {
    // Adds at the end wherever the caret stands. The first name goes in bare and later ones after
    // a separator: 张三, then 、李四. The insertion fires textChanged, which refreshes the sheet.
    participants_->moveCursor(QTextCursor::End);
    participants_->insertPlainText(UiText(participants().empty() ? name : "、" + name));
}

void PostConsentView::manageModels() {
    const std::string& locale = consent_.localModel()->locale;
    Sheet* sheet = workbench_.transcriptionModelSheet(this, locale);
    // The lambda copies the locale, as the sheet may finish after this method has returned.
    // Refreshing then lets a model installed there show up here.
    connect(sheet, &QDialog::finished, this, [this, locale] { models_->refresh(locale); });
    sheet->present();
}

void PostConsentView::refresh() {
    std::optional<std::string> issue;
    if (models_) {
        refreshModels();
        issue = modelIssue();
    } else if (participants().size() > GeminiPostProtocol::maximumHintBytes) {
        issue = "名单过长，请精简后再发送。";
    }
    if (issue_)
        issue_->showText(issue);
    confirm_->setEnabled(!issue);
}

void PostConsentView::refreshModels() {
    const auto& [locale, chosen] = chosenModel();
    // Comes before the test of picker_, because the cancel button also exists for on-device
    // consents that offer no choice of model.
    cancelDownload_->setVisible(models_->isDownloading(locale));
    if (!picker_)
        return;

    const auto installed = models_->installed();
    offered_ = {std::nullopt};
    // Keeps the chosen model in the list even when it is not installed, so the picker has an entry
    // for it. If A is installed and C is chosen but missing, the list is system, A, C, with C
    // disabled and modelIssue naming it.
    for (const XASRModel model : allCases<XASRModel>())
        if (installed.contains(model) || model == chosen)
            offered_.emplace_back(model);
    std::vector<UiText> names;
    for (const auto& model : offered_)
        names.emplace_back(localPostModelName({locale, model}));
    // The options go in first because the indexes below refer to them; names has the same order as
    // offered_.
    picker_->setOptions(names);
    for (int index = 0; const auto& model : offered_) {
        picker_->setOptionEnabled(index, model ? installed.contains(*model) : models_->systemRecognizerAvailable());
        if (model == chosen)
            picker_->setCurrentIndex(index);
        ++index;
    }
}

} // namespace orvane
