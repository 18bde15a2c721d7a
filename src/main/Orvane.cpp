#include "app/AppState.h"
#include "app/desktop/DesktopAppearance.h"
#include "app/desktop/SingleInstance.h"
#include "app/desktop/TerminationSignals.h"
#include "app/updates/DirectUpdater.h"
#include "base/Log.h"
#include "base/Worker.h"
#include "platform/files/Places.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/shell/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSessionManager>
#include <QTranslator>

#include <unistd.h>

#include <csignal>

using namespace orvane;

namespace {

std::string linkAmong(std::span<char*> arguments) {
    for (const std::string_view argument : arguments)
        if (argument.size() > 7 && strncasecmp(argument.data(), "orvane:", 7) == 0)
            return std::string(argument);
    return {};
}

void describeApplication() {
    QApplication::setApplicationName("Orvane");
    QApplication::setDesktopFileName("ai.zuro.orvane");
    QApplication::setWindowIcon(symbolIcon(applicationSymbol));
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own dialogs and menus speak the language of ours.
    auto* translator = new QTranslator(qApp);
    if (translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

// Every way out leads through the gate. Qt's own quit event comes only from the session, at a logout.
void quitThrough(QuitGate& gate) {
    QObject::connect(&gate, &QuitGate::approved, qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    onTerminationSignal(&gate, [&gate] { gate.quitWithoutAsking(); });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &gate, [&gate] { gate.quitWithoutAsking(); });
    onEvent(qApp, [gate = QPointer(&gate)](QEvent& event) {
        if (event.type() == QEvent::Quit && gate)
            gate->quitWithoutAsking();
        return event.type() == QEvent::Quit;
    });
}

// Once a release is in place the program ends as usual, and the bundle's new program takes its place.
void relaunchInstalled(char** argv) {
    const auto program = places::bundle() / "bin" / "orvane";
    execv(program.c_str(), argv);
    logError("updates", "could not start {}: {}", program.string(), std::strerror(errno));
}

int run(int argc, char** argv, bool& relaunch) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string link = linkAmong({argv, argv + argc});
    // Before the toolkit, which looks for fonts and icons in the data folder that holds the library.
    const Path library = AppServices::standardLibraryFolder();
    const std::string_view version = places::bundleVersion();
    const auto [instance, otherVersion, unanswered] = SingleInstance::claimOrHandOver(library, link, version);
    using enum SingleInstance::Claim::Unanswered;
    if (!instance && !otherVersion && unanswered == none)
        return 0;
    if (unanswered == libraryFolder)
        places::forgoDataHome();
    const QApplication qt(argc, argv);
    AppServices services = AppServices::standard();

    describeApplication();
    installTheme();
    installAccessibility();
    const DesktopAppearance desktop;
    theme().follow(desktop);
    if (unanswered == libraryFolder) {
        logError("startup", "the library's folder {} does not answer", library.native());
        showLaunchNotice(libraryUnansweredTitle, libraryUnansweredMessage(library));
        return 1;
    }
    if (unanswered == runningInstance) {
        logError("startup", "the running instance does not answer");
        showLaunchNotice(instanceUnansweredTitle, instanceUnansweredMessage);
        return 1;
    }
    if (otherVersion) {
        logError("startup", "Orvane {} runs on this library",
                 otherVersion->empty() ? "of an older build" : *otherVersion);
        showLaunchNotice(otherVersionRunningTitle, otherVersionRunningMessage(*otherVersion, version));
        return 1;
    }

    AppState* running = nullptr;
    auto updaterServices = UpdaterServices::standard(services.executor);
    updaterServices.network = services.network;
    updaterServices.relaunch = [&relaunch, &running] {
        relaunch = true;
        if (running)
            running->quitGate.requestQuit();
    };
    // Before the root state and ended after it.
    DirectUpdater updater(std::move(updaterServices));
    AppState state(std::move(services));
    running = &state;
    quitThrough(state.quitGate);
    Application application(state, updater);
    instance->listen([&application](const std::string& laterLink) { application.activate(laterLink); });
    application.activate(link);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    try {
        bool relaunch = false;
        const int status = run(argc, argv, relaunch);
        if (relaunch && status == 0)
            relaunchInstalled(argv);
        // A thread that waits on a folder which never answers holds nothing that must be saved, and would keep the
        // process until the folder answers.
        if (threadsLeftWaiting() > 0) {
            logInfo("shell", "ended with {} calls left waiting on what does not answer", threadsLeftWaiting());
            std::_Exit(status);
        }
        return status;
    } catch (const std::exception& error) {
        logError("startup", "{}", error.what());
        return 1;
    }
}
