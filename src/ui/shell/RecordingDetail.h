#pragma once

#include "ui/shell/Workbench.h"

#include <QPointer>

namespace orvane {

enum class TitlePart { title, favorite };
enum class MetadataPart { text, trashButtons, sharing };
enum class DetailBanner { warning, speakers, transcription };

// The screen of one saved recording: a frame that Workbench::detailParts and Workbench::tabs fill. It lasts while
// that recording is shown, and whatever is added to it or parented to it goes with it, so a part may keep view state.
// A part follows its state with `observe(widget, detail.sources({&controller}), ...)`.
class RecordingDetail : public QWidget {
public:
    // Puts itself into the layout of `page`, and its actions into `toolbarEnd`.
    RecordingDetail(Workbench& workbench, LibraryItemPtr item, QWidget& page, QLayout& toolbarEnd);
    ~RecordingDetail() override;

    Uuid id() const { return item_->id(); }
    // As it is now. Never null; while the address is the same, so is the content.
    const LibraryItemPtr& item() const;
    // The recording is not in recently deleted, and nothing is being captured.
    bool canProcess() const;
    // What the above depend on, and `more`.
    Sources sources(Sources more = {}) const;

    // The speakers' names for the line under the title.
    const std::vector<std::string>& participants() const { return participants_.names; }
    void setParticipants(std::vector<std::string> names) { participants_.assign(std::move(names)); }

    // Of a recording with both transcripts, whether the transcript tab shows the live one rather than the later one.
    bool realtimeVersion() const { return realtimeVersion_; }
    void setRealtimeVersion(bool live) { realtimeVersion_ = live; }

    WidgetSlot<TitlePart>* const titleRow = new WidgetSlot<TitlePart>(Qt::Horizontal, 6);
    WidgetSlot<MetadataPart>* const metadataRow = new WidgetSlot<MetadataPart>(Qt::Horizontal, 16);
    WidgetSlot<DetailBanner>* const banners = new WidgetSlot<DetailBanner>(Qt::Vertical, 6, {0, 0, 0, 6});
    // In the window's toolbar while canProcess(). Its buttons are IconButtons of size 32.
    const QPointer<WidgetSlot<ToolbarAction>> toolbar = new WidgetSlot<ToolbarAction>(Qt::Horizontal, 4);

private:
    struct Participants : Observable {
        void assign(std::vector<std::string> value) { set(names, std::move(value)); }
        std::vector<std::string> names;
    };

    void refresh();

    Workbench& workbench_;
    mutable LibraryItemPtr item_;
    Participants participants_;
    bool realtimeVersion_ = false;
    QBoxLayout* tabArea_;
    std::map<DetailTab, QWidget*> tabs_;
};

} // namespace orvane
