/*
 * Runs the main window within the test's process and reads or clicks its list of recordings. A
 * launch builds the app's state, then the window over it, and only then waits for the library to
 * open. Rows are addressed by title and looked up afresh each time, as the model may change
 * between steps.
 */
#include "support/ui/WindowTest.h"

#include "platform/files/Places.h"
#include "platform/process/ChildProcess.h"
#include "ui/library/LibraryListView.h"

namespace orvane::test {

// `updaterServices` is moved from on the first call, so a test has to change it before that. Later
// launches get the same updater.
DirectUpdater& WindowTest::theUpdater() {
    if (!updater) {
        updaterServices.executor = app.services.executor;
        updater.emplace(std::move(updaterServices));
    }
    return *updater;
}

void WindowTest::launch() {
    // The old window refers to the state that `construct` replaces, so it goes first.
    application.reset();
    theUpdater();
    app.construct();
    if (beforeOpening)
        beforeOpening();
    // Connected anew at each launch, as the gate belongs to the state just built; the count runs
    // on across launches.
    QObject::connect(&app->quitGate, &QuitGate::approved, [this] { ++quitsApproved; });
    application.emplace(*app, theUpdater());
    application->activate();
    showWindow(window());
    app.waitForOpening();
    settle();
}

QListView& WindowTest::list() {
    settle();
    for (QListView* view : window().findChildren<QListView*>())
        if (dynamic_cast<LibraryListView*>(view))
            return *view;
    throw std::runtime_error("the window has no list");
}

std::vector<std::string> WindowTest::rows() {
    const QAbstractItemModel& model = *list().model();
    std::vector<std::string> titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles.push_back(model.index(row, 0).data().toString().toStdString());
    return titles;
}

// Of several rows with the same title the first is taken. Scrolling comes before measuring,
// because the position is in viewport coordinates and a row out of view has no place there to
// click.
QPoint WindowTest::rowPosition(const std::string& title) {
    if (!waitUntil([&] { return list().isEnabled() && std::ranges::count(rows(), title) > 0; }))
        throw std::runtime_error("no row is titled " + title);
    const auto titles = rows();
    const QModelIndex index = list().model()->index(int(std::ranges::find(titles, title) - titles.begin()), 0);
    list().scrollTo(index);
    return list().visualRect(index).center();
}

void WindowTest::clickRow(const std::string& title, Qt::KeyboardModifiers modifiers) {
    clickAt(*list().viewport(), rowPosition(title), modifiers);
}

void WindowTest::openRowMenu(const std::string& title) {
    rightClickAt(*list().viewport(), rowPosition(title));
}

std::string WindowTest::selectedTitle() {
    // The view and the browser must agree that something is selected; with two rows selected, or
    // none, the title is empty.
    const QModelIndexList selected = list().selectionModel()->selectedIndexes();
    const auto item = app->browser.selectedItem();
    return item && selected.size() == 1 ? selected.front().data().toString().toStdString() : "";
}

void WindowTest::screenshots(const std::string& name) {
    const QSize size = window().size();
    screenshot(window(), name);
    window().resize(window().minimumSize());
    screenshot(window(), name + "-small");
    window().resize(size);
    settle();
}

void WindowTest::claimInstance(const std::string& link) {
    instance = SingleInstance::claimOrHandOver(app.services.libraryFolder, link, places::bundleVersion()).instance;
    // Without an instance the assertion returns from here, before the pointer is used.
    ASSERT_TRUE(instance);
    instance->listen([this](const std::string& later) { application->activate(later); });
}

void WindowTest::openFromDesktop(const std::string& link) {
    // The data folder is the parent of this app's library folder, which leads the program to the
    // same library and so to the instance that `claimInstance` has claimed. Without that claim it
    // would not hand over its link and end.
    ChildProcess launch({ORVANE_BIN_DIR "/orvane", link},
                        {.environment = {{"XDG_DATA_HOME", app.services.libraryFolder.parent_path()}}});
    ASSERT_TRUE(waitUntil([&] { return launch.exitStatus().has_value(); }));
    EXPECT_EQ(launch.exitStatus(), 0);
}

} // namespace orvane::test
