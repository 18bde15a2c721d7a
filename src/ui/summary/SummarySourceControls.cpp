/*
 * Lets the reader choose the source kind and an optional character range for the next summary, and
 * makes the generate buttons that send this choice. The kind, the preview and the request itself
 * live in SummaryRequests, while the range, its checkbox and the folded state live here. A change
 * in the observed sources or an edit to the range ends in refresh(), which seeds the range first
 * and then derives visibility, enabling and texts. validRange() decides both whether a button is
 * enabled and whether its click still asks for anything.
 */
#include "ui/summary/SummarySourceControls.h"

#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

constexpr int rangeFieldWidth = 96;
constexpr QSize previewSize{400, 260};

std::string_view kindTitle(SummarySourceKind kind) {
    return kind == SummarySourceKind::live ? "实时最终正文" : "录后全文";
}

// The limit counts bytes, while the range fields count characters, so the two numbers cannot be
// compared directly.
bool isTooLong(const SummarySourcePreview& preview) {
    return preview.byteCount > SummaryManifest::maximumSourceBytes;
}

Label* note(const UiText& text = {}, Tone tone = tone::secondaryInk) {
    return (new Label(text, type::banner, tone))->lines(1);
}

} // namespace

SummarySourceControls::SummarySourceControls(const RecordingDetail& detail, SummaryRequests& requests)
    : detail_(detail), requests_(requests) {
    toggle_ = new Button({}, Button::Role::plain, [this] {
        expanded_ = !expanded_;
        refresh();
    });
    toggle_->tone(tone::secondaryInk)->textStyle(type::banner)->tip("纪要来源与范围");
    regenerate_ = makeGenerateButton("重新生成…", Button::Role::link)->textStyle(type::banner);
    options_ = makeOptions();
    status_ = makeStatus();
    setLayout(column(12, {divider(), row(14, {toggle_, stretch, regenerate_}), options_, status_}));
    // refresh() uses the widgets of both make functions, so observing comes last.
    observe(this, detail.sources({&requests}), [this] { refresh(); });
}

Button* SummarySourceControls::makeGenerateButton(const UiText& text, Button::Role role) {
    // The range is read at the click, not when the button is made. Without the checkbox the
    // request carries no range.
    generateButtons_.push_back(new Button(text, role, [this] {
        if (validRange())
            requests_.askSummary(scoped_->isChecked() ? selectedRange() : std::nullopt);
    }));
    // There is no layout yet while the constructor makes regenerate_, and refresh() would use
    // widgets that do not exist then. A button made later gets its state at once.
    if (layout())
        refresh();
    return generateButtons_.back();
}

QWidget* SummarySourceControls::makeOptions() {
    // The picker's index is cast to SummarySourceKind here and back in refresh(), so the titles
    // must stand in the order of the enum's values.
    kind_ = new Picker("来源", {kindTitle(SummarySourceKind::post), kindTitle(SummarySourceKind::live)},
                       [this](int index) { requests_.setSummarySourceKind(SummarySourceKind(index)); });
    scoped_ = checkBox("限定范围", [this](bool) { refresh(); });
    const auto field = [this](const UiText& name) {
        auto* number = new TextField(name, [this](const std::string&) { refresh(); });
        number->setValue("1");
        number->setFixedWidth(rangeFieldWidth);
        return number;
    };
    start_ = field("起始字");
    end_ = field("结束字（含）");
    range_ = box(row(8, {start_, note("至"), end_}));
    return box(row(14, {kind_, scoped_, range_, stretch}));
}

QWidget* SummarySourceControls::makeStatus() {
    count_ = note();
    tooLong_ = note("正文超出长度限制", tone::danger);
    advice_ = note();
    preview_ = (new Button("查看来源", Button::Role::link, [this] { showPreview(); }))->textStyle(type::banner);
    return box(row(10, {count_, tooLong_, advice_, preview_, stretch}));
}

// Empty without a preview or when the two fields do not parse against its character count.
std::optional<SummaryTextRange> SummarySourceControls::selectedRange() const {
    return requests_.summaryPreview().and_then([this](const SummarySourcePreview& preview) {
        return SummaryRangeInput::parse(start_->value(), end_->value(), preview.characterCount);
    });
}

// With the checkbox set only the range counts, and without it only the length of the whole text.
// No preview is never valid.
bool SummarySourceControls::validRange() const {
    const auto& preview = requests_.summaryPreview();
    return preview && (scoped_->isChecked() ? selectedRange().has_value() : !isTooLong(*preview));
}

void SummarySourceControls::seedRange() {
    const auto& preview = requests_.summaryPreview();
    // The exchange runs only once the preview is there and belongs to this recording, so another
    // recording's preview does not use up the seeding. Previews of kind post, post, live, post
    // seed at the first, third and fourth. The kind is stored before the widgets change, so a
    // refresh() set off by them would not seed again.
    if (!preview || preview->recordingID != detail_.id() || std::exchange(seededKind_, preview->kind) == preview->kind)
        return;
    const auto range = SummaryTextRange::initial(preview->characterCount);
    start_->setValue(QString::number(range.first));
    end_->setValue(QString::number(range.last));
    scoped_->setChecked(isTooLong(*preview));
    // A text that is too long unfolds the options, but a short one does not fold what the reader
    // opened.
    expanded_ |= isTooLong(*preview);
}

void SummarySourceControls::showPreview() {
    if (const auto& preview = requests_.summaryPreview()) {
        auto* area = scrolled(column(0, {(new Label(preview->text))->selectable(), stretch}, padding(20)));
        area->setFixedHeight(previewSize.height());
        auto* popover = new Popover(preview_, previewSize.width());
        popover->setLayout(column(0, {area}));
        popover->present();
        area->setFocus();
    }
}

void SummarySourceControls::refresh() {
    // Seeding may change scoped_ and expanded_, which are read below.
    seedRange();
    const SummaryController& controller = requests_.summary();
    const LibraryItem& item = *detail_.item();
    const bool scoped = scoped_->isChecked();
    setShownKeepingFocus(this, detail_.canProcess() && (item.storedSummary || item.hasTranscript()));
    toggle_->setText(
        fmt::format("来源：{}{}", kindTitle(requests_.summarySourceKind()), scoped ? " · 已限定范围" : ""));
    toggle_->symbol(expanded_ ? "chevron.up" : "chevron.down");
    toggle_->setAccessibleName(expanded_ ? "收起纪要来源与范围" : "展开纪要来源与范围");
    setShownKeepingFocus(regenerate_, item.storedSummary && !controller.busy() && !controller.pendingJobID());
    for (Button* button : generateButtons_) {
        setEnabledKeepingFocus(button, requests_.canSummarize() && validRange());
        button->tip(requests_.summaryBlockReason().value_or("生成纪要"));
    }

    options_->setVisible(expanded_);
    kind_->setCurrentIndex(int(requests_.summarySourceKind()));
    setEnabledKeepingFocus(kind_, !controller.sourceLocked());
    setEnabledKeepingFocus(scoped_, !controller.sourceLocked());
    range_->setVisible(scoped);
    refreshStatus();
}

void SummarySourceControls::refreshStatus() {
    const auto& preview = requests_.summaryPreview();
    // A missing preview does not count as invalid; count_ tells of it instead.
    const bool invalid = preview && !validRange();
    // An invalid choice shows the status even while the options are folded, so that a disabled
    // button has its reason in sight.
    status_->setVisible(expanded_ || invalid);
    count_->setText(preview ? fmt::format("共 {} 字", preview->characterCount) : "暂无完整转写来源");
    tooLong_->setVisible(preview && isTooLong(*preview));
    // Without the checkbox, a preview can be invalid only by its length, hence the second advice.
    advice_->showText(!invalid ? "" : scoped_->isChecked() ? "文字范围无效" : "正文较长，请限定范围");
    preview_->setVisible(preview.has_value());
}

} // namespace orvane
