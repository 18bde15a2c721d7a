#pragma once

#include "app/AppContext.h"
#include "app/LibraryBrowser.h"
#include "ui/settings/SettingsSlots.h"
#include "ui/shell/MenuCommands.h"
#include "ui/shell/Slots.h"

namespace orvane {

class RecordingDetail;
class Sheet;

// The places of the main window, each from first to last.
enum class SidebarWork { import, transcription, live, unfinishedSummaries };
enum class SidebarFooter { captureEntry, trashBar };
enum class LibraryMenuPart { collections, sort, people };
enum class RowMenuPart { favorite, rename, editAudio, removal };
enum class CollapsedTool { record, search };
enum class WindowBanner { trashUndo, exportProgress, notice, returnToCapture };
enum class DetailPage { live, erasing, batch, placeholder, welcome, recording };
enum class LiveTool { jumpToLatest, agentMenu };
enum class LivePage { summary, transcript, status };
enum class WelcomeTile { record, import };
enum class BottomBar { liveTransport, player };
enum class PlayerTool { speed, enhancement, edit };
enum class ToolbarAction { exportMenu, ask, speakers, more };
enum class MoreMenuPart { facts, transcriptKind, title, transcription, speakers, removal };

// What only the window knows of itself.
class WindowState : public Observable {
public:
    bool sidebarShown() const { return sidebarShown_; }
    void setSidebarShown(bool shown) { set(sidebarShown_, shown); }

    // The mark on the selected row.
    enum class Player { unavailable, loaded, playing };
    Player player() const { return player_; }
    void setPlayer(Player player) { set(player_, player); }

private:
    bool sidebarShown_ = true;
    Player player_ = Player::unavailable;
};

// The main window as a feature sees it. A feature fills what it needs from one function, `install…Views`, which
// ui/shell/Application.cpp calls before the window is first shown. The window owns the widgets. Sheets hang on it:
// `presentWhile(workbench.window, {&controller}, ...)`.
struct Workbench {
    Workbench(const AppContext& appContext, QWidget* mainWindow, QMenuBar* menuBar)
        : context(appContext), window(mainWindow), commands(menuBar) {}

    const AppContext context;
    QWidget* const window;
    WindowState state;
    MenuCommands commands;

    // The sidebar. The row menu is that of one recording outside recently deleted.
    WidgetSlot<SidebarWork>* const sidebarWork = new WidgetSlot<SidebarWork>(Qt::Vertical, 6, {20, 0, 20, 8});
    WidgetSlot<SidebarFooter>* const sidebarFooter = new WidgetSlot<SidebarFooter>(Qt::Vertical, 6, {12, 8, 12, 12});
    MenuBuilder importMenu;
    MenuSlot<LibraryMenuPart> libraryMenu;
    // The list of recordings, which the sidebar makes.
    QWidget* recordingList = nullptr;
    MenuSlot<RowMenuPart, const LibraryItem&> rowMenu;

    // The toolbar. The tools show while the sidebar is hidden and nothing is captured. The actions are those of a page
    // other than a recording's, which has its own in RecordingDetail.
    WidgetSlot<CollapsedTool>* const collapsedTools = new WidgetSlot<CollapsedTool>(Qt::Horizontal, 4);
    WidgetSlot<ToolbarAction>* const toolbarActions = new WidgetSlot<ToolbarAction>(Qt::Horizontal, 4);

    // The detail pane.
    WidgetSlot<WindowBanner>* const banners = new WidgetSlot<WindowBanner>(Qt::Vertical, 6, {0, 2, 0, 4});
    PageSlot<DetailPage>* const pages = new PageSlot<DetailPage>;
    WidgetSlot<WelcomeTile>* const welcomeTiles =
        parked(new WidgetSlot<WelcomeTile>(Qt::Horizontal, 12, {12, 12, 12, 12}));
    WidgetSlot<BottomBar>* const bottomBar = new WidgetSlot<BottomBar>(Qt::Vertical, 0, {12, 8, 12, 12});
    WidgetSlot<PlayerTool>* const playerTools = parked(new WidgetSlot<PlayerTool>(Qt::Horizontal, 4));

    // The page of the recording in progress: the end of its status row, and what lies below that.
    WidgetSlot<LiveTool>* const liveTools = parked(new WidgetSlot<LiveTool>(Qt::Horizontal, 8));
    PageSlot<LivePage>* const livePages = parked(new PageSlot<LivePage>);

    // A recording's screen, which is built anew for each selection: every part is called on it, and a tab is built
    // when it is first shown there. A tab brings its menu command; the tab picker appears once both are there.
    std::vector<std::function<void(RecordingDetail&)>> detailParts;
    std::map<DetailTab, std::function<QWidget*(RecordingDetail&)>> tabs;
    MenuSlot<MoreMenuPart, RecordingDetail&> moreMenu;

    // The settings window: its places, and the ways to open it, at the page it last showed or at a given one.
    SettingsSlots settings;
    Action openSettings = [] {};
    std::function<void(SettingsPage)> openSettingsAt = [](SettingsPage) {};

    // Shows the sheet of on-device speech models. The capture entry offers it once it is set.
    Action manageSpeechModels;
    // Makes the sheet that manages the on-device speech models, for a locale. Empty without such models.
    std::function<Sheet*(QWidget* parent, const std::string& locale)> transcriptionModelSheet;
    // Opens the naming sheet for a speaker of the analysis that the speaker controller shows. Empty without it.
    std::function<void(const Uuid& slot)> nameSpeaker;
    // Gets each orvane:// link that the program is started with, possibly before the library is open.
    std::function<void(std::string)> openLink = [](const std::string&) {};
    // Asked before the window closes. Returning true keeps it open, minimised for instance.
    Condition interceptClose = [] { return false; };

    // Shows the window, also after it was closed, and brings it to the front.
    void raise() const;

private:
    // For a slot that a feature lays out: the window owns it meanwhile.
    template <class Slot>
    Slot* parked(Slot* slot) const {
        slot->setParent(window);
        return slot;
    }
};

} // namespace orvane
