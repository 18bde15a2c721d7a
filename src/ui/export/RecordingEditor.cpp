/*
 * Builds a sheet over two shared objects, the audio edit and the player, and keeps no copy of
 * their state. Controls send the user's input to one of them, and refreshes registered through
 * follow() or observe() read the result back into the widgets. Whether a save runs is read from
 * the edit's save fraction, which decides what can be used, what the footer shows and whether
 * backing out closes the sheet. Both objects are held by reference and must outlive it.
 */
#include "ui/export/RecordingEditor.h"

#include "app/playback/PlaybackController.h"
#include "core/library/TimeFormatting.h"
#include "ui/export/SpanStrip.h"
#include "ui/kit/Kit.h"

#include <QDoubleSpinBox>

namespace orvane {
namespace {

// It takes any number, so that one out of range goes to the nearest that is allowed instead of being refused.
class SecondsField : public QDoubleSpinBox {
public:
    explicit SecondsField(const UiText& name) {
        setAccessibleName(name);
        setDecimals(3);
        setRange(-1e7, 1e7);
        setSingleStep(0.1);
        // Without keyboard tracking, typing 12.5 reports one value when the entry is finished, not
        // 1 and 12 on the way, so a half-typed number does not move the boundary.
        setKeyboardTracking(false);
        setAlignment(Qt::AlignRight);
        setFixedWidth(108);
    }

    // Shows no padding zeros and no group separators: 1234.5 stays 1234.5 and does not become
    // 1,234.500.
    QString textFromValue(double seconds) const override {
        return locale().toString(seconds, 'f', QLocale::FloatingPointShortest).remove(locale().groupSeparator());
    }
};

} // namespace

RecordingEditor::RecordingEditor(QWidget* parent, AudioEditing& editing, const SelectionAudio& audio,
                                 PlaybackController& playback)
    : Sheet(parent, 590), editing_(editing), playback_(playback) {
    auto* title = makeTitleField();
    // Boxed into one widget so that the strip, the boundary fields and the listening row are
    // disabled together. The title stays outside, since it depends on saving alone.
    auto* area = box(column(12, {makeLengthRow(), new SpanStrip(editing, audio, playback),
                                 row(8, {makeBoundary(Boundary::start), stretch, makeBoundary(Boundary::end)}),
                                 makeListeningRow()}));
    auto* issue = (new Label({}, type::body, tone::secondaryInk))->symbol("exclamationmark.triangle");
    setLayout(column(18, {makeHeader(), title, area, issue, divider(), makeFooter()}, sheetPadding));
    onCancel([&editing] { editing.close(); });
    follow([=, this] {
        setEnabledKeepingFocus(area, editing_.ready() && !saving());
        issue->showText(editing_.issue() ? editing_.issue() : playback_.errorMessage());
    });
    // Not the title field, where Space would replace the title instead of playing.
    setFocus();
}

// Leaving during a save takes two steps: the first only asks the save to stop, and the sheet can
// close once the save fraction is gone.
void RecordingEditor::reject() {
    if (saving())
        editing_.stopSaving();
    else
        Sheet::reject();
}

void RecordingEditor::follow(const Action& refresh) {
    observe(this, {&editing_, &playback_}, refresh);
}

QLayout* RecordingEditor::makeHeader() {
    auto* reset = new Button("重置选区", Button::Role::link, [this] { editing_.reset(); });
    reset->symbol("arrow.counterclockwise");
    follow([=, this] { reset->setEnabled(!saving() && !editing_.keepsEverything()); });
    return row(8, {sheetTitle("编辑音频"), stretch, reset});
}

QWidget* RecordingEditor::makeTitleField() {
    auto* field = new TextField("副本名称", [this](std::string title) { editing_.setTitle(std::move(title)); });
    // Filled once and not in the refresh, so that a playback update can't overwrite what is being
    // typed.
    field->setValue(editing_.title());
    follow([=, this] { setEnabledKeepingFocus(field, !saving()); });
    return field;
}

QLayout* RecordingEditor::makeLengthRow() {
    auto* length = new Label({}, {13, QFont::Medium});
    auto* position = new Label({}, type::body, tone::secondaryInk);
    follow([=, this] {
        // The length is that of the span, to a tenth: 12.34 to 20 shows 7.7. The position beside
        // it counts against the whole recording.
        const double seconds = editing_.time(Boundary::end) - editing_.time(Boundary::start);
        length->setText(QString("选区 %1 秒").arg(locale().toString(seconds, 'f', 1)));
        position->setText(TimeFormatting::timestamp(playback_.snapshot().position) + " / " +
                          TimeFormatting::timestamp(editing_.duration()));
    });
    return row(8, {length, stretch, position});
}

QLayout* RecordingEditor::makeBoundary(Boundary boundary) {
    const bool isStart = boundary == Boundary::start;
    const std::string name = isStart ? "起点" : "终点";
    auto* field = new SecondsField(name);
    connect(field, &QDoubleSpinBox::valueChanged, this, [=, this](double time) { editing_.change(boundary, time); });
    // Observes the edit alone, unlike follow(): playback updates would otherwise rewrite the field
    // while a number is typed into it.
    observe(field, {&editing_}, [=, this] {
        // setValue() would emit valueChanged and send the field's three decimals back: a boundary
        // dragged to 1.23456 would become 1.235 merely by being shown.
        const QSignalBlocker quiet(field);
        field->setValue(editing_.time(boundary));
    });
    auto* fromPlayhead = new IconButton(isStart ? "arrow.right.to.line" : "arrow.left.to.line", "将播放位置设为" + name,
                                        [=, this] { editing_.change(boundary, playback_.snapshot().position); });
    return row(5, {new Label(name, type::body, tone::secondaryInk), field,
                   new Label("秒", type::body, tone::secondaryInk), fromPlayhead});
}

QLayout* RecordingEditor::makeListeningRow() {
    auto* preview = new Button("试听选区", [this] { editing_.togglePreview(); });
    // The switch's own value is ignored: the player toggles, and the refresh below sets the switch
    // to what the player reports.
    auto* enhance = new Switch("人声增强", [this](bool) { playback_.toggleEnhancement(); });
    auto* choice = box(row(8, {new Label("人声增强"), enhance}));
    auto* progress = new ProgressBar("人声增强");
    progress->setFixedWidth(100);
    auto* preparing = box(row(16, {progress, new Button("取消增强", [this] { playback_.toggleEnhancement(); })}));
    follow([=, this] {
        const bool playing = playback_.snapshot().status == PlaybackStatus::playing;
        // A new text drops a button's shortcut.
        preview->setText(playing ? "停止试听" : "试听选区");
        preview->symbol(playing ? "stop.fill" : "play.fill")->setShortcut(Qt::Key_Space);
        const auto fraction = playback_.enhancementProgress();
        enhance->setChecked(playback_.enhanced());
        progress->setFraction(fraction.value_or(0));
        // A fraction of 0 still counts as running, since only the presence of a value is tested.
        // While there is one, the progress bar and its cancel button replace the switch.
        setShown(choice, !fraction);
        setShown(preparing, fraction.has_value());
    });
    return row(16, {preview, stretch, choice, preparing});
}

QLayout* RecordingEditor::makeFooter() {
    auto* progress = new ProgressBar("正在保存副本");
    progress->setFixedWidth(160);
    auto* promise = new Label("原录音和转写将保留", type::body, tone::secondaryInk);
    auto* cancel = cancelButton();
    auto* save = defaultButton("另存为新录音", [this] { editing_.save(); });
    follow([=, this] {
        progress->setFraction(editing_.saveFraction().value_or(0));
        setShown(progress, saving());
        setShown(promise, !saving());
        // Names what reject() does at that moment.
        cancel->setText(saving() ? "停止保存" : "取消");
        save->setEnabled(editing_.canSave());
    });
    return row(8, {progress, promise, stretch, cancel, save});
}

} // namespace orvane
