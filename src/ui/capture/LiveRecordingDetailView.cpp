/*
 * Builds the page of the running capture: a header with title, sources, transcription state and
 * notice, above the pages that workbench.livePages switches between. The widgets are made once,
 * and observers of the CaptureFlow then rewrite their texts and symbols in place. Saving takes
 * precedence over the status of the snapshot, and isAt() keeps that rule for the header and the
 * pages alike.
 */
#include "ui/capture/LiveRecordingDetailView.h"

#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureTexts.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/library/RecordingTitleField.h"
#include "ui/shell/Workbench.h"

#include <QFontMetrics>

namespace orvane {
namespace {

// False for every status while the capture is being saved, so the title then loses its recording
// mark and the page its pause symbol, whatever the snapshot still says.
bool isAt(const CaptureFlow& flow, CaptureStatus status) {
    return flow.controller().snapshot().status == status && !flow.savingCapture();
}

// The order of the checks decides. Saving comes first, then a pause. An interruption is left out
// while a new capture is prepared, because the snapshot then still belongs to the last one.
std::string emptyTitle(const CaptureFlow& flow) {
    if (flow.savingCapture())
        return "正在保存录音";
    if (isAt(flow, CaptureStatus::paused))
        return "录音已暂停";
    if (const auto label = interruptionLabel(flow.controller().snapshot()); label && !flow.isPreparing())
        return *label;
    // Past this check the capture is recording, so only the streaming of the transcript is left to
    // tell apart.
    if (!isAt(flow, CaptureStatus::recording))
        return std::string(flow.captureStatus());
    return flow.liveTranscription().isStreaming ? "正在聆听…" : "正在录音";
}

QWidget* makeHeader(Workbench& workbench, CaptureFlow& flow) {
    auto* title = new RecordingTitleField([&flow](std::string text) { flow.setLiveRecordingTitle(std::move(text)); });
    auto* sources = (new Label({}, type::banner, tone::secondaryInk))->lines(1);
    auto* transcription = new Label({}, type::banner);
    // The dot between the sources and the transcription is spaced as the dots within the texts are.
    const int space = QFontMetrics(type::banner.font()).horizontalAdvance(QChar(' '));
    auto* status = row(0, {sources, gap(space), new Label("·", type::banner, tone::secondaryInk), gap(space),
                           grow(transcription), gap(8), workbench.liveTools});
    // Keeps the row at least 24 high, so the header does not jump when the tools in liveTools come
    // and go.
    status->addStrut(24);
    auto* notice = (new Label({}, type::caption, tone::secondaryInk))->lines(2);
    observe(title, {&flow}, [=, &flow] {
        const std::string text(text::trim(flow.liveRecordingTitle()));
        // A title of nothing but blanks counts as none and shows the placeholder.
        title->setTitle(text.empty() ? "新录音" : text, !flow.savingCapture());
        title->setRecording(isAt(flow, CaptureStatus::recording));
        sources->setText(flow.captureSourceLabel());
        const LiveTranscriptionState state = flow.liveTranscription();
        transcription->symbol(state.hasFailed ? "exclamationmark.triangle" : "")->setText(state.caption);
        transcription->setTone(state.hasFailed ? tone::danger : state.isLive ? tone::accent : tone::secondaryInk);
        const auto said = flow.liveNotice();
        notice->setText(said.value_or(""));
        // Hidden, not just emptied: a hidden label takes no room in the column.
        notice->setVisible(said.has_value());
    });
    // A title that is still being typed belongs to the recording.
    QObject::connect(&flow, &CaptureFlow::aboutToStop, title, &RecordingTitleField::commitEdit);
    return box(column(7, {row(10, {title, stretch}), status, notice}, {0, 14, 0, 12}));
}

void addPages(Workbench& workbench, CaptureFlow& flow) {
    const LibraryBrowser& browser = workbench.context.browser;
    auto* summary = new EmptyDetail({}, {});
    workbench.livePages->add(LivePage::summary, summary, {&browser},
                             [&browser] { return browser.tab() == DetailTab::summary; });

    auto* symbol = new SymbolView("waveform", 30, tone::accent);
    auto* title = (new Label({}, {16, QFont::Medium}))->centered();
    // The condition is constant, so there is nothing to watch for it.
    workbench.livePages->add(LivePage::status, box(column(14, {centered(symbol), title, stretch}, padding(44, 72))), {},
                             [] { return true; });
    // One observer fills both pages: the status page and the summary page made above.
    observe(title, {&flow}, [=, &flow] {
        summary->setContent("doc.text", flow.captureStatus(), "转写完成后可生成纪要");
        symbol->setSymbol(isAt(flow, CaptureStatus::paused) ? "pause.circle" : "waveform");
        title->setText(emptyTitle(flow));
    });
}

} // namespace

// The slots liveTools and livePages are single widgets of the workbench. A widget has one parent,
// so a second view would pull them out of the first.
LiveRecordingDetailView::LiveRecordingDetailView(Workbench& workbench, CaptureFlow& flow) {
    setAccessibleName("实时录音与转写");
    setLayout(column(0, {readingColumn(makeHeader(workbench, flow)), grow(workbench.livePages)}));
    addPages(workbench, flow);
}

} // namespace orvane
