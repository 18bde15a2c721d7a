/*
 * Assembles the settings page for one purpose: a scrolling form whose sections depend on the
 * chosen engine and service, above a bar that saves or reverts. The sections read the controller's
 * draft and write to it, and observers bring the widgets up to date after a change. Going back to
 * the local engine, reverting and removing a key also make the cloud form forget its picked
 * provider, so that it follows the draft again.
 */
#include "ui/providers/ModelEditorView.h"

#include "ui/providers/CloudProviderForm.h"
#include "ui/providers/NoticeBar.h"

#include <QApplication>
#include <QKeyEvent>

namespace orvane {
namespace {

using enum ProviderPurpose;

std::string_view engineFooter(const ProviderFields& fields) {
    if (fields.usesLocalASR())
        return "音频仅在本机处理，无需 API Key。";
    return fields.purpose == realtime ? "确认后，录音期间会持续向服务商发送音频。"
                                      : "每次转写前确认，音频将发送至所选服务。";
}

// The saving state wins, then a notice, then what blocks the draft. With a notice and an issue
// both lines appear; a clean draft without a notice gives an empty text, which hides the bar.
std::string saveState(const ProviderSettingsController& settings) {
    const ProviderSettings& providers = settings.providers();
    if (providers.isSaving())
        return "正在保存";
    const auto issue = settings.dirty() ? settings.draftIssue() : std::nullopt;
    // A notice outlasts edits, and must not hide why the draft cannot be saved now.
    if (providers.notice())
        return providers.notice()->message() + (issue ? "\n" + *issue : "");
    return settings.dirty() ? issue.value_or("尚未保存") : "";
}

} // namespace

// `places` is kept by reference and has to outlive the page. The purpose fixes which sections
// exist: summary has no engine to choose, and just transcription offers the choice of service.
ModelEditorView::ModelEditorView(ProviderPurpose purpose, const ProviderEditing& editing, const SettingsSlots& places)
    : purpose_(purpose),
      editing_(editing),
      places_(places),
      settings_(editing.settings),
      cloudForm_(new CloudProviderForm(purpose, editing, [this] { removeKey(); })) {
    const auto& modelChoice = places.localSpeech.modelChoice;
    QScrollArea* form = formPage({
        purpose == summary ? nullptr : engineSection(),
        builtWhile([this, &modelChoice] { return modelChoice && fields().usesLocalASR(); },
                   [&modelChoice, purpose] { return modelChoice(purpose); }),
        purpose == transcription ? serviceSection() : nullptr,
        builtWhile([this] { return isHosted(); }, [this] { return hostedSection(); }),
        cloudForm_,
    });
    setLayout(column(0, {grow(form), bottomBar()}));
    observe(this, {&settings_}, [this, form] {
        // The buttons of the bar lie outside the form, so pressing 保存 does not overwrite the
        // remembered control.
        if (QWidget* focused = QApplication::focusWidget(); settings_.dirty() && form->isAncestorOf(focused))
            edited_ = focused;
        // 还原 goes before the form does, and may have handed the focus into it.
        setShownKeepingFocus(cloudForm_, fields().needsKey());
        setEnabledKeepingFocus(form->widget(), settings_.providers().canWrite());
    });
}

// Another feature's section may start work when it is made, so it exists only while it is shown.
QWidget* ModelEditorView::builtWhile(Condition wanted, std::function<QWidget*()> build) {
    QWidget* holder = box(column(0));
    observe(holder, {&settings_}, [holder, wanted = std::move(wanted), build = std::move(build)] {
        // The item count records whether the section exists: it is built once when wanted,
        // survives further changes and is cleared when no longer wanted. What build() decides is
        // therefore not reconsidered until the section goes and comes back.
        const bool shown = wanted();
        if (!shown)
            clearLayout(holder->layout());
        else if (holder->layout()->count() == 0)
            holder->layout()->addWidget(build());
        setShown(holder, shown);
    });
    return holder;
}

QWidget* ModelEditorView::engineSection() {
    auto* section = new FormSection;
    auto* engine = new SegmentedControl("识别引擎", {"本机", "云端"}, {});
    const Action refresh = [=, this] {
        engine->setCurrent(fields().usesLocalASR() ? 0 : 1);
        section->setFooter(engineFooter(fields()));
    };
    // refresh() follows the click because the choice may not take effect: with unsaved cloud edits
    // 本机 only opens an alert, the draft stays on the cloud until that is confirmed, and the
    // control has to return to segment 1.
    for (const int index : {0, 1})
        connect(engine->segment(index), &QAbstractButton::clicked, this, [=, this] {
            chooseEngine(index == 0);
            refresh();
        });
    section->addRow("识别引擎", {engine->symbols({"laptopcomputer", "cloud"})});
    observe(section, {&settings_}, refresh);
    return section;
}

QWidget* ModelEditorView::serviceSection() {
    const auto origin = places_.hostedService.transform([](const auto& service) { return service.origin; });
    auto* section = new FormSection;
    auto* service =
        new SegmentedControl("转写服务", {"自带 API Key（BYOK）", "Orvane 托管"}, [this, origin](int index) {
            if (const bool hosted = index == 1; hosted != isHosted())
                settings_.selectManagedOrigin(hosted ? origin : std::nullopt);
        });
    service->segment(1)->setEnabled(origin.has_value());
    section->addRow("转写服务", {service->compact()});
    observe(section, {&settings_, &editing_.tests}, [=, this] {
        service->setCurrent(isHosted());
        service->setEnabled(!settings_.hasCloudEdits() && !editing_.tests.busy());
        section->setFooter(settings_.hasCloudEdits() ? "切换服务前，请先保存或还原当前修改。" : "");
        // Without the service it remains as the way back from a configuration that names one.
        setShown(section, !fields().usesLocalASR() && (origin || isHosted()));
    });
    return section;
}

// Runs only while isHosted(), so the draft names an origin. If that is not the origin of the
// service at hand, the service's account section would be the wrong one to show.
QWidget* ModelEditorView::hostedSection() {
    if (places_.hostedService && places_.hostedService->origin == fields().managedOrigin)
        return places_.hostedService->accountSection();
    auto* section = new FormSection;
    section->add(new Label("托管地址与当前环境不符，请检查配置。", type::body, tone::secondaryInk));
    return section;
}

QWidget* ModelEditorView::bottomBar() {
    auto* undo = new Button("还原", [this] { revert(); });
    save_ = new Button("保存", Button::Role::prominent, [this] { settings_.save(); });
    auto* bar = new NoticeBar(settings_, {undo, save_});
    observe(bar, {&settings_, &editing_.tests}, [=, this] {
        const ProviderSettings& providers = settings_.providers();
        const auto issue = settings_.draftIssue();
        setEnabledKeepingFocus(undo, !providers.isBusy());
        setEnabledKeepingFocus(save_, settings_.dirty() && !issue && providers.canWrite() && !editing_.tests.busy());
        save_->tip(providers.ready() ? issue.value_or("保存模型配置") : "设置未读取成功，请先重新读取");
        // Once the draft is clean, the remembered control is taken out of edited_, so the focus is
        // handed back one time only. This has to come before the buttons are hidden below; a
        // control that is gone or hidden is passed over.
        if (QWidget* edited = settings_.dirty() ? nullptr : std::exchange(edited_, nullptr);
            edited && edited->isVisible())
            handFocus(save_, edited);
        setShownKeepingFocus(undo, settings_.dirty());
        setShownKeepingFocus(save_, settings_.dirty());
        bar->showText(saveState(settings_));
    });
    return bar;
}

void ModelEditorView::chooseEngine(bool onDevice) {
    using Role = AlertButton::Role;
    if (onDevice == fields().usesLocalASR())
        return;
    if (!onDevice) {
        // Remembered before the update can clear localPost; a later switch back passes it to
        // useLocalASR().
        lastLocalPost_ = fields().localPost;
        settings_.update(
            [this](ProviderDraft& draft) {
                if (purpose_ == transcription)
                    draft.fields.localPost.reset();
                else
                    draft.fields.realtimeEngine = RealtimeEngineKind::alibabaCloud;
            },
            purpose_);
    } else if (settings_.hasCloudEdits()) {
        showAlert(this, "放弃云端配置的修改？", "已保存的云端配置和 API Key 将保留。",
                  {{"取消", Role::cancel}, {"切换到本机", Role::destructive, [this] { switchToLocal(true); }}});
    } else {
        switchToLocal(false);
    }
}

void ModelEditorView::switchToLocal(bool discardCloudEdits) {
    settings_.useLocalASR(places_.localSpeech.preferredLocale(), lastLocalPost_, discardCloudEdits);
    cloudForm_->forgetPickedProvider();
}

void ModelEditorView::revert() {
    // The draft goes first, because forgetPickedProvider() refreshes the form from it.
    settings_.cancelDraft();
    lastLocalPost_.reset();
    cloudForm_->forgetPickedProvider();
}

void ModelEditorView::removeKey() {
    // The confirmation may arrive after the page has changed, and the update and save below name
    // no purpose.
    if (purposeOf(settings_.page()) != purpose_)
        return;
    // Without this, unsaved edits would be stored along with the removal.
    revert();
    settings_.update([](ProviderDraft& draft) { draft.credentialEdit = CredentialEdit::remove(); });
    settings_.save();
}

void ModelEditorView::keyPressEvent(QKeyEvent* event) {
    // click() does nothing on a disabled button, so Return obeys the same conditions as 保存 itself.
    if (isOneOf(event->key(), Qt::Key_Return, Qt::Key_Enter))
        save_->click();
    else
        QWidget::keyPressEvent(event);
}

} // namespace orvane
