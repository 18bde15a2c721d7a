/*
 * Builds the recording page's sections: the default source and transcription, the limit for quiet
 * captures, and links to the model settings. A control writes the user's choice to a model object,
 * and observers set the control from what that object holds. installRecordingSettings registers
 * the builders, which run when the page is put together. They refer to the workbench and the
 * controllers, which must outlive them.
 */
#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Preferences.h"
#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureTexts.h"
#include "app/providers/CaptureTranscriptionChoice.h"
#include "core/capture/QuietCaptureMonitor.h"
#include "ui/capture/CaptureMenus.h"
#include "ui/kit/Kit.h"
#include "ui/providers/ProviderTexts.h"
#include "ui/settings/SettingsSections.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

using LocalSpeech = SettingsSlots::LocalSpeech;

QWidget* sourceChoice(CaptureFlow& capture, const Activity& activity) {
    // The picker's index is cast to the mode and back, so the options must follow the enum's order
    // from zero.
    std::vector<UiText> options;
    for (const auto mode : allCases<CaptureSourceMode>())
        options.emplace_back(sourceLabel(mode));
    auto* picker = new Picker("默认音源", options,
                              [&capture](int index) { capture.setCaptureSourceMode(CaptureSourceMode(index)); });
    observe(picker, {&capture}, [picker, &capture] { picker->setCurrentIndex(int(capture.captureSourceMode())); });
    // Watched apart from the value: a change of activity affects whether the source may be chosen,
    // not which one is shown.
    observe(picker, {&activity},
            [picker, &activity] { setEnabledKeepingFocus(picker, canChooseCaptureSource(activity.facts())); });
    return picker;
}

QWidget* defaultsSection(const Workbench& workbench, const ProviderSettingsController& settings,
                         CaptureTranscriptionChoice& transcription, CaptureFlow& capture) {
    auto* section = new FormSection;
    std::vector<UiText> names;
    for (const auto option : allCases<CaptureTranscription>())
        names.emplace_back(wordsFor(option).name);
    auto* way = new Picker("默认方式", names, {});
    section->addRow("默认音源", {sourceChoice(capture, workbench.context.activity)});
    section->addRow("默认方式", {way});
    QWidget* warning = section->add(
        (new Label("默认模型不可用 · 当前仅录音", type::body, tone::secondaryInk))->symbol("exclamationmark.triangle"));

    // Kept in a variable because the observer and the picker's handler both run it. It copies the
    // widget pointers but refers to the providers and the transcription choice.
    const Action refresh = [=, &providers = settings.providers(), &transcription] {
        if (providers.isBusy())
            return; // The page is disabled meanwhile, and would flicker through the defaults.
        const SavedProviders& saved = providers.saved();
        // Ways that are not allowed stay in the list, disabled, so that the indexes keep matching
        // the enum.
        for (const auto option : allCases<CaptureTranscription>())
            way->setOptionEnabled(int(option), transcription.allows(option));
        way->setCurrentIndex(int(transcription.current()));
        // The warning is judged by the saved recording mode, while the picker and the footer show
        // the transcription choice's current value.
        warning->setVisible(!saved.capabilities().allows(saved.recordingMode));
        section->setFooter(wordsFor(transcription.current()).detail);
    };
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so refresh cannot
    // trigger a selection.
    QObject::connect(way, &QComboBox::activated, section, [&workbench, &transcription, refresh](int index) {
        const ActivityFacts& facts = workbench.context.activity.facts();
        // Tested at the moment of the choice, so that one made while a capture runs or is about to
        // start is dropped.
        if (!facts.captureBusy && !facts.captureStartPending)
            transcription.select(CaptureTranscription(index), workbench.settings.localSpeech.preferredLocale());
        // The picker has already moved to the clicked option. This puts it back to the value in
        // force if the choice was dropped.
        refresh();
    });
    // If the providers are busy at first, refresh returns early. Until it gets through, the picker
    // then shows no choice instead of the first option.
    way->setCurrentIndex(-1);
    warning->hide();
    observe(section, {&settings}, refresh);
    return section;
}

QWidget* quietStopSection(Preferences& preferences) {
    std::vector<int> minutes(QuietCaptureMonitor::choices.begin(), QuietCaptureMonitor::choices.end());
    // Zero means that a capture is never stopped for quiet, and it comes last. With choices of 5
    // and 10, the list would be 5, 10, 0 and index 2 would store 0.
    minutes.push_back(0);
    std::vector<UiText> options;
    for (const int limit : minutes)
        options.emplace_back(limit > 0 ? fmt::format("{} 分钟", limit) : "从不");
    // The list of minutes is copied into the action, as it is into the observer below, because
    // both run after this function has returned.
    auto* picker = new Picker("长时间安静后自动停止", options, [minutes, &preferences](int index) {
        preferences.setQuietStopMinutes(minutes.at(std::size_t(index)));
    });
    auto* section =
        new FormSection({}, "避免会议结束后忘记停止。麦克风和系统音频都安静才会计时，停止前会提醒，可选择继续录音。"
                            "录到过声音才开始计时，音频不会被裁剪。");
    section->addRow("长时间安静后自动停止", {picker});
    observe(section, {&preferences}, [=, &preferences] {
        const auto found = std::ranges::find(minutes, preferences.quietStopMinutes());
        // A stored limit that is not among the choices leaves the picker without a selection, so
        // that it does not claim a wrong one.
        picker->setCurrentIndex(found == minutes.end() ? -1 : int(found - minutes.begin()));
    });
    return section;
}

// A row that is a button as a whole.
class LinkRow : public QAbstractButton {
public:
    LinkRow(const UiText& name, QLayout* content) {
        // The visible words are in child labels, not in the button's own text, so a screen reader
        // needs the name set here.
        setAccessibleName(name);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setLayout(content);
    }

protected:
    // The children of the layout paint themselves, which leaves the focus ring. The override is
    // required, since QAbstractButton declares paintEvent pure virtual.
    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), controlRadius);
    }
};

QWidget* modelRow(ProviderPurpose purpose, std::string_view symbol, ProviderSettingsController& settings,
                  const LocalSpeech& speech) {
    auto* model = (new Label({}, type::body, tone::secondaryInk))->lines(2);
    model->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* link = new LinkRow(fmt::format("{}设置", purposeWord(purpose)),
                             row(10,
                                 {new SymbolView(symbol, 14, tone::accent), (new Label(purposeWord(purpose)))->lines(1),
                                  grow(model), new SymbolView("chevron.right", 10, tone::tertiaryInk)},
                                 padding(0, 5)));
    QObject::connect(link, &QAbstractButton::clicked, link, [&settings, purpose] { settings.configure(purpose); });
    // The label depends on the installed local models as well as on the settings, so the row
    // watches both. The sources are copied as the row is built, and ones added to `speech` later
    // are not watched by it.
    Sources sources = speech.sources;
    sources.push_back(&settings);
    // `speech` is held by reference and asked again at each change, so it must live as long as the
    // row.
    observe(link, sources, [=, &settings, &speech] {
        model->setText(modelLabel(settings, purpose, speech.isInstalled));
        // The accessible name stays the purpose, and the model goes into the description, so that
        // a reader can tell both.
        link->setAccessibleDescription(model->text());
    });
    return link;
}

QWidget* modelRowsSection(ProviderSettingsController& settings, const LocalSpeech& speech) {
    auto* section = new FormSection("转写设置");
    section->add(modelRow(ProviderPurpose::realtime, "waveform", settings, speech));
    section->add(modelRow(ProviderPurpose::transcription, "doc.text", settings, speech));
    return section;
}

} // namespace

void installRecordingSettings(Workbench& workbench, ProviderSettingsController& settings,
                              CaptureTranscriptionChoice& transcription, CaptureFlow& capture) {
    auto& sections = workbench.settings.sections;
    sections[SettingsSection::recordingDefaults] = [&] {
        return defaultsSection(workbench, settings, transcription, capture);
    };
    sections[SettingsSection::quietStop] = [&] { return quietStopSection(workbench.context.preferences); };
    // localSpeech is passed on when the page is built, not when this function runs, so it may
    // still be filled in between.
    sections[SettingsSection::modelRows] = [&] { return modelRowsSection(settings, workbench.settings.localSpeech); };
}

} // namespace orvane
