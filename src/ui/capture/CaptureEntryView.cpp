/*
 * Builds the card from three rows and a settings button, and keeps them in step with the capture
 * flow, the settings and the activity. The two menu rows open builders that change the shared
 * models, and the record row starts the capture through the flow. The rows hold no state of the
 * app: refresh() reads it anew and sets text, symbol, ink, tip and enabled state together.
 */
#include "ui/capture/CaptureEntryView.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/capture/CaptureMenus.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

namespace orvane {

// One line of the card: a menu with its symbol and chevron, or without a menu the record button.
class CaptureEntryView::Row : public QAbstractButton {
public:
    // Whether a menu was given decides the kind of row for good: height, font, shape and painting
    // all follow isMenu_.
    explicit Row(const MenuBuilder& menu = {}) : isMenu_(menu != nullptr) {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(isMenu_ ? 29 : 34);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont((isMenu_ ? type::body : TextStyle{14, QFont::DemiBold}).font());
        // The builder is captured by value, because the parameter may refer to a temporary that is
        // gone when the click comes.
        if (menu)
            connect(this, &QAbstractButton::clicked, this, [this, menu] { popUpMenuAt(this, menu); });
    }

    void setContent(std::string_view symbol, const UiText& title, Tone ink) {
        symbol_ = symbol;
        ink_ = ink;
        setText(title);
        // QAbstractButton::setText does nothing when the text is the same, so a change of symbol
        // or ink alone needs this repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = isMenu_ ? 8 : fullyRound;
        // WA_Hover makes Qt repaint as the pointer enters and leaves, which keeps this background
        // current.
        if (isEnabled() && underMouse())
            fillRounded(painter, rect(), radius, isMenu_ ? tone::ink.color(0.06) : tone::recordTint.color(0.13));
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), radius);

        const QRectF mark(10, 0, 20, height());
        if (isMenu_) {
            // The opacity stays set for the title below, so a disabled menu row fades as a whole.
            // The record row sets none and shows its state through the colour of its disc and the
            // ink from refresh().
            painter.setOpacity(isEnabled() ? 1 : disabledOpacity);
            drawSymbol(painter, symbol_, mark, 13, ink_.color());
            drawSymbol(painter, "chevron.down", QRectF(width() - 26, 0, 12, height()), 10, ink_.color());
        } else {
            fillRounded(painter, QRectF(mark.center() - QPointF(8.5, 8.5), QSizeF(17, 17)), fullyRound,
                        (isEnabled() ? tone::recordTint : ink_).color());
        }
        // Keeps the title clear of the mark, which ends at 30, and of the chevron. In a menu row
        // 240 wide, the title runs from 41 to 210 and the chevron from 214 to 226. Longer titles
        // are elided.
        const QRect title = rect().adjusted(41, 0, isMenu_ ? -30 : -10, 0);
        painter.setPen(ink_.color());
        painter.drawText(title, Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, title.width()));
    }

private:
    const bool isMenu_;
    std::string symbol_;
    Tone ink_;
};

// The row builders capture this and read models_, the card's own copy, so they do not depend on
// the caller's CaptureModels staying alive.
CaptureEntryView::CaptureEntryView(Workbench& workbench, const CaptureModels& models)
    : Card(nullptr, tone::accentWash),
      workbench_(workbench),
      models_(models),
      source_(new Row([this](QMenu& menu) {
          addSection(menu, "音源");
          addSourceChoices(menu, models_.flow);
      })),
      transcription_(new Row([this](QMenu& menu) { fillTranscriptionMenu(menu); })),
      record_(new Row) {
    setAccessibleName("录音设置与操作");
    setFixedHeight(118);
    setTip(source_, "选择录音音源");
    record_->setAccessibleName("开始录音");
    connect(record_, &QAbstractButton::clicked, this, [this] { models_.flow.startCapture(); });
    auto* settings = new IconButton(
        "slider.horizontal.3", "设置", [this] { workbench_.openSettingsAt(SettingsPage::recording); }, 30, 14);
    settings->tone(tone::secondaryInk)->tip("录音与应用设置");
    auto* bottom = row(4, {grow(record_), settings}, {0, 0, 5, 0});
    // The strut gives the bottom row a height of at least 40, more than the 34 of the record row
    // or the 30 of the button.
    bottom->addStrut(40);
    setLayout(column(0, {source_, transcription_, stretch, bottom}, padding(6, 8)));
    observe(this, {&models.flow, &models.settings, &workbench.context.activity}, [this] { refresh(); });
}

QWidget* CaptureEntryView::recordButton() const {
    return record_;
}

void CaptureEntryView::fillTranscriptionMenu(QMenu& menu) {
    addTranscriptionChoices(menu, workbench_, models_, true);
    // The item for managing models appears only while local transcription is chosen and the
    // workbench has a handler for it, since manageSpeechModels may be empty.
    if (models_.transcription.current() == CaptureTranscription::local && workbench_.manageSpeechModels) {
        addSection(menu);
        addItem(menu, {"管理本机模型…", "internaldrive", workbench_.manageSpeechModels});
    }
    addSection(menu);
    addItem(menu, {"实时转写设置…", "waveform", [this] { workbench_.openSettingsAt(SettingsPage::realtime); }});
    addItem(menu, {"录后转写设置…", "doc.text", [this] { workbench_.openSettingsAt(SettingsPage::transcription); }});
}

// Safe to run at any time and in any state, as it derives everything from the models and toggles
// nothing.
void CaptureEntryView::refresh() {
    const ActivityFacts& facts = workbench_.context.activity.facts();
    const CaptureFlow& flow = models_.flow;
    const CaptureSourceMode mode = flow.captureSourceMode();
    // The row has its own wording for both sources, while the accessible name below uses the
    // flow's label in every mode.
    source_->setContent(symbolOf(mode),
                        mode == CaptureSourceMode::both ? "麦克风 + 系统音频" : flow.captureSourceLabel(),
                        tone::secondaryInk);
    source_->setAccessibleName(UiText(fmt::format("音源：{}", flow.captureSourceLabel())));
    setEnabledKeepingFocus(source_, canChooseCaptureSource(facts));

    const CaptureTranscription way = models_.transcription.current();
    const TranscriptionWords& words = wordsFor(way);
    // A blocked local model replaces the name of the chosen way with a warning that only audio
    // will be recorded. The choice itself is left as it is.
    const bool blocked = localRealtimeBlocked(facts);
    if (blocked)
        transcription_->setContent("exclamationmark.triangle", "模型未就绪 · 仅录音", tone::danger);
    else
        transcription_->setContent(words.symbol, words.name, tone::secondaryInk);
    const std::string name = fmt::format("转写方式：{}", blocked ? "本机模型未就绪，仅录音" : words.name);
    transcription_->setAccessibleName(UiText(name));
    // For local transcription the tip gives the flow's help on availability; for the other ways it
    // repeats the accessible name.
    setTip(transcription_, way == CaptureTranscription::local ? flow.captureAvailabilityHelp() : name);
    setEnabledKeepingFocus(transcription_, models_.settings.providers().canWrite());

    // The symbol is empty because this row paints a disc instead. The ink must follow the same
    // condition as the enabled state below, as the row does not fade its title by itself.
    record_->setContent({}, "开始录音", canRecord(facts) ? tone::ink : tone::tertiaryInk);
    // Pressed with the keys, it keeps the focus for the control that takes its place once the recording begins.
    setEnabledKeepingFocus(record_, canRecord(facts));
    setTip(record_, flow.captureAvailabilityHelp());
}

} // namespace orvane
