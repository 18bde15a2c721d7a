/*
 * Offers two ways to bring in voice memos, a drop zone and a file chooser, and a button that opens
 * the recorder. Dropped URLs go from the zone to the sheet and on to AudioImport, whose answer
 * either closes the sheet or puts an explanation into the error label. The activity decides
 * whether dropping and choosing are possible.
 */
#include "ui/library/VoiceMemoImportSheet.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/desktop/DesktopPrograms.h"
#include "app/library/AudioImport.h"
#include "ui/kit/Kit.h"
#include "ui/kit/LocalPaths.h"

#include <QDropEvent>
#include <QMimeData>

namespace orvane {
namespace {

// Takes dropped URLs, always as a copy, and hands them to its receiver. It knows nothing of
// importing, and shows by headline and colors whether a drag is over it.
class MemoDropZone : public QWidget {
public:
    explicit MemoDropZone(std::function<void(const QList<QUrl>&)> receive)
        : receive_(std::move(receive)), headline_((new Label({}, type::headline))->centered()) {
        setAccessibleName("拖放录音");
        setLayout(column(10,
                         {centered(new SymbolView("waveform.badge.plus", 28, tone::accent)), headline_,
                          caption("仅复制音频，原录音保留在语音备忘录中。")->centered()},
                         padding(16, 38)));
        setTargeted(false);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Only ever a copy: a source that was told of a move would delete its file.
        if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction))
            return;
        // Accepts the event as well; without an accepted enter event Qt sends the widget no moves
        // and no drop.
        dragMoveEvent(event);
        setTargeted(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { acceptAsCopy(*event); }
    void dragLeaveEvent(QDragLeaveEvent*) override { setTargeted(false); }
    // The URLs are copied now, as the mime data belongs to the drag and may be gone when the
    // queued call runs. The call is bound to the zone, so Qt discards it if the zone is destroyed
    // first.
    void dropEvent(QDropEvent* event) override {
        setTargeted(false);
        acceptAsCopy(*event);
        // The sheet may close on what it receives, while the drop is still being answered.
        QMetaObject::invokeMethod(
            this, [this, urls = event->mimeData()->urls()] { receive_(urls); }, Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        QPen dashes((targeted_ ? tone::accent : tone::waveIdle).color(), 1, Qt::CustomDashLine, Qt::FlatCap);
        dashes.setDashPattern({5, 4});
        painter.setPen(dashes);
        painter.setBrush((targeted_ ? tone::highlight : tone::panel).color());
        // Half a pixel inward on each side keeps the line, one pixel wide and centered on its
        // path, inside the widget: at a width of 100 it runs from 0.5 to 99.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    static void acceptAsCopy(QDropEvent& event) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    }

    void setTargeted(bool targeted) {
        targeted_ = targeted;
        headline_->setText(targeted ? "松开以导入" : "将语音备忘录中的录音拖到这里");
        update();
    }

    std::function<void(const QList<QUrl>&)> receive_;
    Label* headline_;
    bool targeted_ = false;
};

} // namespace

VoiceMemoImportSheet::VoiceMemoImportSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity,
                                           const Action& chooseFiles)
    : Sheet(parent, 480) {
    onCancel([&audioImport] { audioImport.setImportingMemos(false); });
    auto* error = new Label({}, type::body, tone::secondaryInk);
    auto* zone = new MemoDropZone([=, this, &audioImport](const QList<QUrl>& urls) {
        // The answer may come after the sheet has gone. The guard covers the error label too,
        // which is part of the sheet's layout and goes with it.
        audioImport.importDropped(localPaths(urls), [error, sheet = QPointer(this)](DroppedFiles dropped) {
            if (!sheet)
                return;
            switch (dropped) {
            case DroppedFiles::importing:
                sheet->reject();
                break;
            // This answer and the next leave the sheet open, so another drop or the file chooser
            // can follow.
            case DroppedFiles::noAudio:
                error->showText("未收到音频。可先拖到文件管理器，再选择音频文件。");
                break;
            case DroppedFiles::onlyFolders:
                error->showText("文件夹不能导入。请打开文件夹，拖入其中的音频文件。");
                break;
            }
        });
    });
    // The sheet closes before the chooser opens. The callback is captured as a copy because the
    // constructor's reference to it may not last until the click.
    auto* choose = new Button("选择音频文件…", [=, this] {
        reject();
        chooseFiles();
    });
    auto* openRecorder = new Button("打开语音备忘录", Button::Role::prominent, [error] {
        if (!openSoundRecorder())
            error->showText("无法打开语音备忘录，可选择已导出的音频文件。");
    });
    setLayout(column(
        16, {sheetTitle("从语音备忘录导入"), zone, error, row(8, {choose, stretch, cancelButton(), openRecorder})},
        sheetPadding));
    error->hide();
    // While importing is not possible, only these two are disabled; the sheet stays open and the
    // recorder can still be started.
    observe(this, {&activity}, [=, &activity] {
        zone->setAcceptDrops(canImport(activity.facts()));
        choose->setEnabled(canImport(activity.facts()));
    });
}

} // namespace orvane
