/*
 * Fills the section in which the user edits one purpose's provider draft: address, key, model and
 * connection test. The row methods build their widgets once and hand follow() refreshers that copy
 * the draft back into them. Input goes the other way: a widget's callback usually changes the
 * draft through edit(), which then runs the refreshers; they also run when the settings, the tests
 * or the activity announce a change. A provider picked by the user overrides the one derived from
 * the draft until it is forgotten.
 */
#include "ui/providers/CloudProviderForm.h"

#include "app/Admission.h"
#include "app/providers/DraftEdits.h"
#include "core/providers/ProviderHosts.h"
#include "ui/providers/ModelPicker.h"
#include "ui/providers/ProviderSecretField.h"
#include "ui/providers/ProviderTexts.h"

namespace orvane {
namespace {

using enum ProviderPurpose;
using providerHosts::alibabaRegions;
using ProviderPresets::asrProviders;
using ProviderPresets::llmProviders;
using Role = AlertButton::Role;

// -1 for a region that we do not list.
int regionIndex(std::string_view region) {
    const auto found = std::ranges::find(alibabaRegions, region, &providerHosts::AlibabaRegion::id);
    // A draft without a region shows the first entry; the id of the third entry gives 2.
    return region.empty() ? 0 : found == alibabaRegions.end() ? -1 : int(found - alibabaRegions.begin());
}

// Shows the start of a text that is too long for a field which is not being edited.
void showValue(TextField& field, const std::string& value) {
    field.setValue(value);
    if (!field.hasFocus())
        field.setCursorPosition(0);
}

void showValue(WrappingTextField& field, const std::string& value) {
    field.setValue(value);
    field.showStartUnlessEditing();
}

} // namespace

CloudProviderForm::CloudProviderForm(ProviderPurpose purpose, const ProviderEditing& editing, Action removeKey)
    : FormSection(purpose == summary ? "语言模型 · BYOK" : "转写服务 · BYOK"),
      purpose_(purpose),
      editing_(editing),
      settings_(editing.settings),
      removeKey_(std::move(removeKey)) {
    addProviderRow();
    addAddressRows();
    addKeyRows();
    addModelRow();
    addTestRows();
    observe(this, {&settings_, &editing.tests, &editing.activity}, [this] { refresh(); });
}

// Dropping the pick alters no setting, so no observer would hear of it; the refresh has to be
// called here.
void CloudProviderForm::forgetPickedProvider() {
    pickedProvider_.reset();
    refresh();
}

void CloudProviderForm::follow(const Action& refresh) {
    refreshers_.push_back(refresh);
}

void CloudProviderForm::refresh() {
    for (const Action& refresher : refreshers_)
        refresher();
}

void CloudProviderForm::edit(const Edit& change) {
    settings_.update(change, purpose_);
    refresh(); // An edit that is dropped or undone by trimming announces no change.
}

// The preset lookups return references into the lists, so subtracting data() gives the position:
// the third preset gives 2. Both sides must therefore use the same vector. A pick wins even where
// the draft matches another preset.
std::size_t CloudProviderForm::providerIndex() const {
    const ProviderFields& fields = draft().fields;
    return pickedProvider_.value_or(purpose_ == summary
                                        ? &ProviderPresets::llmProviderOf(fields) - llmProviders().data()
                                        : &ProviderPresets::asrProviderOf(fields) - asrProviders().data());
}

bool CloudProviderForm::usesRegion() const {
    return purpose_ == realtime || (purpose_ == transcription && asrProviders()[providerIndex()].isAlibaba);
}

// realtime has to be settled first, since the last line would treat it as transcription.
const std::vector<ModelItemPreset>& CloudProviderForm::presetModels() const {
    if (purpose_ == realtime)
        return ProviderPresets::realtimeModels();
    return purpose_ == summary ? llmProviders()[providerIndex()].models : asrProviders()[providerIndex()].models;
}

// One member pointer serves both ways: typing writes it and the refresher reads it back, so the
// field shows what the draft kept. The caller has to put the field into a row.
WrappingTextField* CloudProviderForm::draftField(const UiText& name, const UiText& placeholder,
                                                 std::string ProviderFields::* member) {
    auto* field = new WrappingTextField(placeholder, [this, member](const std::string& text) {
        edit([&](ProviderDraft& draft) { draft.fields.*member = text; });
    });
    field->setAccessibleName(name);
    follow([=, this] { showValue(*field, draft().fields.*member); });
    return field;
}

// The picker's index is used directly on `presets`, and the callback keeps a reference to it, so
// the list must outlive the form and keep its order.
template <class Preset>
void CloudProviderForm::addProviderPicker(const std::vector<Preset>& presets) {
    // Outside summary a trailing note is cut off: "Name (note)" becomes "Name". Without " (" find
    // gives npos, and substr keeps the whole name.
    std::vector<UiText> names;
    for (const Preset& preset : presets)
        names.emplace_back(purpose_ == summary ? preset.name : preset.name.substr(0, preset.name.find(" (")));
    // Picking the provider that is shown again puts back its address and model.
    auto* picker = new Picker("服务商", names, [this, &presets](int index) {
        // Set before the edit, whose refresh already asks providerIndex(); otherwise the picker
        // could jump to whichever preset the new address matches.
        pickedProvider_ = index;
        edit([&](ProviderDraft& draft) { draftEdits::applyPreset(draft, presets[std::size_t(index)]); });
    });
    addRow("服务商", {picker});
    follow([this, picker] { picker->setCurrentIndex(int(providerIndex())); });
}

void CloudProviderForm::addProviderRow() {
    if (purpose_ == summary)
        addProviderPicker(llmProviders());
    else if (purpose_ == transcription)
        addProviderPicker(asrProviders());
    else
        addValue("服务商", "阿里云百炼");
}

// Builds both kinds of address at once: one typed in full, and a region and workspace with the
// resulting host as read-only text. The refresher shows one kind, so a change of provider needs no
// rebuilding.
void CloudProviderForm::addAddressRows() {
    FormRow* addressRow = addRow("服务地址", {grow(draftField("服务地址", "输入服务地址", &ProviderFields::http))});

    auto* region = new Picker("地域", {"北京", "新加坡", "美国"}, [this](int index) {
        // The labels above depend on the order of alibabaRegions, because the index goes straight
        // into it; regionIndex() is the way back.
        edit([&](ProviderDraft& draft) { draftEdits::setRegion(draft, std::string(alibabaRegions.at(index).id)); });
    });
    auto* workspace = new TextField("选填，可粘贴专属地址", [this](const std::string& text) {
        edit([&](ProviderDraft& draft) { draftEdits::setWorkspace(draft, text); });
    });
    workspace->setAccessibleName("业务空间 ID");
    setTip(workspace, "填写后改用该业务空间的专属地址；留空使用公共地址");
    FormRow* regionRow = addRow("地域", {region});
    FormRow* workspaceRow = addRow("业务空间 ID", {grow(workspace)});
    auto* host = (new Label({}, type::body, tone::secondaryInk))->selectable();
    FormRow* hostRow = addRow("服务地址", {host});

    follow([=, this] {
        const auto destination = settings_.serviceDestination().and_then(Url::parse);
        region->setCurrentIndex(regionIndex(draft().fields.region));
        showValue(*workspace, draft().fields.workspace);
        host->setText(destination ? destination->host : "");
        addressRow->setVisible(!usesRegion());
        regionRow->setVisible(usesRegion());
        workspaceRow->setVisible(usesRegion());
        hostRow->setVisible(usesRegion() && destination);
    });
}

void CloudProviderForm::addKeyRows() {
    addRow("API Key", {grow(new ProviderSecretField(settings_))});

    auto* source = new Picker("密钥来源", {}, [this](int index) {
        // Entry 0 is the purpose's own key, so entry 2 stands for reusable[1]. The list is read
        // anew and may have become shorter since the options were built; an index past its end
        // falls back to keep().
        if (const auto reusable = settings_.reusableKeys(); index > 0 && index <= std::ssize(reusable))
            settings_.reuseKey(reusable[std::size_t(index) - 1]);
        else
            edit([](ProviderDraft& draft) { draft.credentialEdit = CredentialEdit::keep(); });
    });
    FormRow* sourceRow = addRow("密钥来源", {source});
    follow([=, this] {
        std::vector<UiText> options{"独立配置"};
        int current = 0;
        for (const ProviderPurpose other : settings_.reusableKeys()) {
            // The size before the append is the index that the entry is about to get: the first
            // reusable key gets 1. If two match, the later one is selected.
            if (settings_.providers().saved()[other].credential() == draft().credentialEdit.reused())
                current = int(options.size());
            options.emplace_back(fmt::format("复用{}的 API Key", purposeWord(other)));
        }
        source->setOptions(options);
        source->setCurrentIndex(current);
        source->setEnabled(settings_.editingSecret().empty());
        sourceRow->setVisible(options.size() > 1);
    });
}

void CloudProviderForm::addModelRow() {
    const auto member = purpose_ == realtime ? &ProviderFields::realtimeModel : &ProviderFields::model;
    WrappingTextField* field = draftField("模型 ID", "输入或选择模型", member);
    field->setFont(TextStyle{13, QFont::Normal, true}.font());
    auto* choose = (new Button("选择模型", Button::Role::link))->symbol("list.bullet");
    choose->tip("已配置 API Key 时自动查询当前服务商的模型列表");
    connect(choose, &Button::clicked, this, [=, this] {
        // The list has to be open before the picker is made, which reads the endpoint in its
        // constructor and closes itself when the list is not open.
        editing_.models.open(presetModels());
        const auto write = [=, this](const std::string& id) {
            edit([&](ProviderDraft& draft) { draft.fields.*member = id; });
        };
        (new ModelPicker(choose, editing_.models, draft().fields.*member, write))->present();
    });
    addRow("模型 ID", {grow(row(6, {grow(field), choose}))});
}

void CloudProviderForm::addTestRows() {
    ConnectionTests& tests = editing_.tests;
    auto* test = (new Button("测试连接", [this] { confirmTest(); }))->symbol("network");
    auto* cancel = new IconButton("xmark.circle", "取消测试", [&tests] { tests.invalidate(); }, 28, 14);
    QWidget* progress = box(row(6, {new Spinner(14), cancel}));
    auto* status = new Label({}, type::body, tone::secondaryInk);
    auto* remove = new IconButton("trash", "移除已保存的服务凭据", [this] { confirmRemoval(); }, 28, 14);
    remove->tone(tone::danger);
    QWidget* testRow = add(row(10, {test, progress, status, stretch, remove}));
    auto* result = new Label({}, type::body, tone::secondaryInk);
    QWidget* resultRow = add(result);

    follow([=, this, &tests] {
        // The trash button goes by the saved configuration, because it removes a stored key and
        // not one that is only in the draft.
        const ProviderConfiguration& saved = settings_.providers().saved()[purpose_];
        const bool showsStatus = !tests.busy() && !draft().isDirty() && !saved.fields().usesLocalASR();
        const auto lock = externalLockReason(editing_.activity.facts());
        test->setVisible(tests.offers(purpose_));
        setEnabledKeepingFocus(test, tests.canStart());
        test->tip(lock ? *lock + "，结束或取消后可测试" : "");
        progress->setVisible(tests.busy());
        status->showText(showsStatus ? settings_.status(purpose_) : "");
        remove->setVisible(saved.credential().has_value());
        remove->setEnabled(!tests.busy());
        testRow->setVisible(tests.offers(purpose_) || showsStatus || saved.credential());
        result->setText(tests.notice());
        resultRow->setVisible(tests.notice().has_value());
    });
}

void CloudProviderForm::confirmTest() {
    const auto message = fmt::format("{}至\n{}\n可能产生供应商费用，不会保存配置。",
                                     purpose_ == summary ? "发送自制合成文字" : "发送 1 秒合成静音",
                                     settings_.serviceDestination().value_or(""));
    // The consent is for the draft that was named, whatever is shown by the time it is given.
    const Action send = [editing = editing_, agreed = draft()] {
        // The draft is compared as a whole: with one changed field, or no current draft at all,
        // the consent lapses and no request is sent. The lambda holds no `this`, so it does not
        // need the form.
        if (const ProviderDraft* current = editing.settings.currentDraft(); current && *current == agreed)
            editing.tests.start();
    };
    showAlert(this, "发送测试请求？", message, {{"取消", Role::cancel}, {"确认发送", Role::guarded, send}});
}

// The form removes nothing itself: removeKey_ leads to the editor, which makes good the warning by
// reverting the draft before it saves the removal.
void CloudProviderForm::confirmRemoval() {
    showAlert(this, fmt::format("移除{}的服务凭据？", purposeWord(purpose_)),
              "该服务将停止使用，未保存的修改将丢弃。历史录音、结果和其他模型引用的 API Key 不受影响。",
              {{"取消", Role::cancel}, {"移除", Role::destructive, removeKey_}});
}

} // namespace orvane
