#include "local/library/MemoStaging.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>

#include <fmt/core.h>

#include <fstream>

using namespace orvane;

namespace {

constexpr int fileCount = 10'000;

// Runs the loop until `done`, which is asked again after each event.
void runUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// From the folder chosen to its files in the list, each of them read, sorted and shown by its name.
double dialogSeconds(const std::filesystem::path& folder) {
    QWidget window;
    auto* dialog = audioImportChooser(&window, [](auto) {});
    dialog->present();
    const auto views = dialog->findChildren<QAbstractItemView*>();
    const auto files = std::ranges::find(views, QString("文件"), &QAbstractItemView::accessibleName);
    const QAbstractItemModel& rows = *(*files)->model();
    return bench::fastest(5, [&] {
        dialog->setFolder(folder);
        runUntil([&] { return rows.rowCount() == fileCount; });
    });
}

// Qt's own file dialog lists a folder through this model, on a thread of its own.
double qtModelSeconds(const std::filesystem::path& folder) {
    QStringList patterns;
    for (const std::string_view extension : MemoStaging::audioExtensions())
        patterns << "*." + UiText(extension);
    return bench::fastest(5, [&] {
        QFileSystemModel files;
        files.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
        files.setNameFilters(patterns);
        files.setNameFilterDisables(false);
        const QModelIndex root = files.setRootPath(QString::fromStdString(folder.native()));
        runUntil([&] { return files.rowCount(root) == fileCount; });
    });
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.warning=false");
    const QApplication qt(argc, argv);
    installTheme();
    const TemporaryFolder folder;
    for (int index = 1; index <= fileCount; ++index)
        std::ofstream(folder / fmt::format("录音 {}.m4a", index));
    const double reference = qtModelSeconds(folder.path());
    bench::reportRatio("Import dialog, a folder of 10,000 files / Qt's file model", dialogSeconds(folder.path()),
                       reference, 1.5);
}
