/*
 * Supplies the sections on permissions, data, leftovers and stored keys. installPrivacySettings
 * stores builders, and the widgets come into being when a page is put together. From then on most
 * of them follow their model objects through observe, while the data section is fixed text. The
 * builders and widgets hold references, so the controllers and lists passed in must outlive them.
 * The key section also brings up a keyring chooser while the key locator has one open.
 */
#include "app/Activity.h"
#include "app/capture/MicrophoneAccess.h"
#include "app/desktop/DesktopPrograms.h"
#include "app/providers/KeyLocator.h"
#include "ui/kit/Kit.h"
#include "ui/settings/CaptureRemnantSection.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/UnresolvedImportSection.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

QWidget* permissionsSection(MicrophoneAccess& microphone) {
    auto* section = new FormSection("系统权限");
    Label* status = section->addValue("麦克风");
    section->addValue("系统音频", "开始录音时选择范围");
    auto* open = new Button("打开系统声音设置", [section] {
        // Success empties the footer again, so an earlier failure message does not linger.
        section->setFooter(openSoundSettings() ? "" : "未找到系统声音设置，请从桌面的设置中打开。");
    });
    section->add(leading(open->symbol("arrow.up.forward")));
    // Runs each time the section is built, before the label starts to follow the status.
    microphone.check();
    observe(section, {&microphone}, [status, &microphone] {
        // The status value is the index, so the texts must keep the order of the enum. The first
        // status leaves the value blank, and at() throws for a status that has no text here.
        constexpr std::array texts{"", "已授权", "已拒绝", "不可用"};
        status->setText(texts.at(std::size_t(microphone.status())));
    });
    return section;
}

QWidget* dataSection() {
    auto* section = new FormSection("数据与凭据");
    section->addValue("录音与文字", "保存在本机");
    section->addValue("模型请求", "明确确认后发送");
    section->addValue("本机识别", "实时和录后均不发送音频");
    section->addValue("API Key", "系统钥匙串");
    section->addValue("声音特征", "明确登记后保存在本机");
    return section;
}

// The locator must have a chooser, since it is dereferenced without a test. KeyHousekeeping
// ensures this by building the sheet on the condition that there is one.
Sheet* keyringChooser(QWidget* parent, KeyLocator& locator) {
    // A copy, also taken into the button's action, so that the picker's index keeps matching its
    // collection if the locator's own list changes while the sheet is open.
    const std::vector<KeyringCollection> collections = *locator.chooser();
    std::vector<UiText> labels;
    // A collection without a label is named by the last part of its path: "/a/b/login" becomes
    // "login". A path without a slash stays whole, because npos + 1 wraps to 0.
    for (const KeyringCollection& collection : collections)
        labels.emplace_back(collection.label.empty() ? collection.path.substr(collection.path.rfind('/') + 1)
                                                     : collection.label);
    auto* sheet = new Sheet(parent, 380);
    auto* picker = new Picker("钥匙串", labels, {});
    Button* confirm = sheet->defaultButton(
        "选择", [=, &locator] { locator.answerChooser(collections.at(std::size_t(picker->currentIndex())).path); });
    // An empty list has no valid index to answer with, so cancelling is the one way out.
    confirm->setEnabled(!collections.empty());
    // Cancelling is an answer too: the locator is told that no keyring was chosen.
    sheet->onCancel([&locator] { locator.answerChooser(std::nullopt); });
    sheet->setLayout(
        column(16, {sheetTitle(KeyLocator::chooserTitle), picker, row(8, {stretch, sheet->cancelButton(), confirm})},
               sheetPadding));
    return sheet;
}

std::string_view workName(ProviderPurpose purpose) {
    switch (purpose) {
    case ProviderPurpose::transcription:
        return "录后转写";
    case ProviderPurpose::realtime:
        return "实时转写";
    case ProviderPurpose::summary:
        return "纪要";
    }
    // Reaching this point is undefined behaviour, so a new purpose needs a case above.
    std::unreachable();
}

// One line for each job, by its kind of work and its recording.
std::string holderLines(const std::vector<ReplacedKeyHolder>& holders) {
    std::string lines;
    for (const ReplacedKeyHolder& holder : holders) {
        // The break precedes each line except the first, so the text has no empty line at its end.
        // A transcription job titled "A" and a summary job without a title give two lines, "录后转写 ·
        // A" and "纪要".
        lines += lines.empty() ? "" : "\n";
        lines += workName(holder.purpose);
        if (!holder.title.empty())
            lines += " · " + holder.title;
    }
    return lines;
}

// Keys that wait for deletion, the jobs that keep replaced ones, and keys whose keyring is not known.
class KeyHousekeeping : public FormSection {
public:
    KeyHousekeeping(const ProviderSettingsController& settings, KeyLocator& locator, const Activity& activity)
        : FormSection("需要处理"), providers_(settings.providers()), locator_(locator) {
        holders_ = new Label({}, type::body, tone::secondaryInk);
        holdersRow_ =
            addRow("仍使用已替换凭据的任务", {holders_}, "这些任务重试时仍发送开始时的凭据；取消任务后即删除它。");
        auto* retry = new Button("重试清理未使用的凭据", [this] { providers_.cleanup(); });
        retryRow_ = add(leading(retry->symbol("arrow.clockwise")));
        observe(this, {&settings, &activity}, [this] { refresh(); });
        // The locator's state decides about the sheet, whichever action opened the chooser. The
        // button in a key row merely asks the locator to choose.
        presentWhile(
            this, {&locator}, [this] { return locator_.chooser().has_value(); },
            [this] { return keyringChooser(this, locator_); });
    }

private:
    void refresh() {
        const SavedProviders& saved = providers_.saved();
        // Rows are made once for each id and kept. A key that has been located gets its row hidden
        // below, and the same row returns if the id is listed again, so no duplicates pile up.
        for (const UnlocatedCredential& key : saved.unlocated)
            if (!keyRows_.contains(key.id))
                keyRows_[key.id] = addKeyRow(key.id);
        for (const auto& [id, keyRow] : keyRows_) {
            // Runs over all rows ever made and not just the current keys, since the rows of keys
            // that are gone must be hidden as well.
            keyRow->setVisible(std::ranges::count(saved.unlocated, id, &UnlocatedCredential::id) > 0);
            keyRow->setEnabled(locator_.canLocate(id));
        }
        retryRow_->setVisible(saved.pendingCleanup > 0);
        holders_->setText(UiText(holderLines(saved.replacedKeyHolders)));
        holdersRow_->setVisible(!saved.replacedKeyHolders.empty());
        // Must cover the same conditions as the parts above, or a visible row would sit in a
        // hidden section. With one pending cleanup and nothing else, the section shows the retry
        // button alone.
        setShown(this, saved.pendingCleanup > 0 || !saved.unlocated.empty() || !saved.replacedKeyHolders.empty());
    }

    QWidget* addKeyRow(Uuid id) {
        // The id is captured by value, because the action outlives this call.
        const Action locate = [this, id] { locator_.chooseCredentialBackend(id); };
        return addRow("凭据来源待定位", {new IconButton("folder", "定位原钥匙串", locate, 28, 14)});
    }

    ProviderSettings& providers_;
    KeyLocator& locator_;
    Label* holders_;
    QWidget* holdersRow_;
    QWidget* retryRow_;
    std::map<Uuid, QWidget*> keyRows_;
};

} // namespace

void installPrivacySettings(Workbench& workbench, ProviderSettingsController& settings, KeyLocator& keyLocator,
                            MicrophoneAccess& microphone, CaptureRemnantList& remnants, UnresolvedImportList& imports) {
    auto& sections = workbench.settings.sections;
    sections[SettingsSection::permissions] = [&] { return permissionsSection(microphone); };
    // This section depends on no object, so the function itself serves as the builder.
    sections[SettingsSection::data] = dataSection;
    sections[SettingsSection::captureRemnants] = [&] {
        return new CaptureRemnantSection(remnants, workbench.context.activity);
    };
    sections[SettingsSection::unresolvedImports] = [&] {
        return new UnresolvedImportSection(imports, workbench.context.activity);
    };
    sections[SettingsSection::keyHousekeeping] = [&] {
        return new KeyHousekeeping(settings, keyLocator, workbench.context.activity);
    };
}

} // namespace orvane
