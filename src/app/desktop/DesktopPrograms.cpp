/*
 * Starts desktop programs by trying a list of commands in order until one both is found and
 * starts. The two openers differ only in their lists.
 */
#include "app/desktop/DesktopPrograms.h"

#include <QProcess>
#include <QStandardPaths>

namespace orvane {

bool launchFirstInstalled(const std::vector<std::vector<std::string>>& commands) {
    return std::ranges::any_of(commands, [](const std::vector<std::string>& command) {
        QStringList arguments;
        for (const std::string& word : command)
            arguments << QString::fromStdString(word);
        // Taking the program off the front leaves just its arguments, so a command must hold at
        // least one word. One that is not found, or is found but fails to start, passes the turn
        // to the next.
        const QString program = QStandardPaths::findExecutable(arguments.takeFirst());
        return !program.isEmpty() && QProcess::startDetached(program, arguments);
    });
}

bool openSoundRecorder() {
    return launchFirstInstalled(
        {{"gnome-sound-recorder"}, {"vocalis"}, {"krecorder"}, {"deepin-voice-note"}, {"ukui-recorder"}});
}

bool openSoundSettings() {
    return launchFirstInstalled({{"gnome-control-center", "sound"},
                                 {"systemsettings", "kcm_pulseaudio"},
                                 {"cinnamon-settings", "sound"},
                                 {"mate-volume-control"},
                                 {"pavucontrol"},
                                 {"pavucontrol-qt"}});
}

} // namespace orvane
