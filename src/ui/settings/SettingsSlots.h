#pragma once

#include "core/live/XASRModel.h"
#include "ui/kit/Widgets.h"

#include <map>

namespace orvane {

enum class ProviderPurpose;
enum class SettingsPage;

// The sections of the settings pages that are forms, in their order.
enum class SettingsSection {
    // 通用
    appearance,
    library,
    updates,
    // 录音
    recordingDefaults,
    quietStop,
    modelRows,
    // 说话人
    speakerSeparation,
    voiceprints,
    // 本机模型, which shows either the first or the other two
    speechModels,
    enhancedSpeakerModel,
    speakerModel,
    // 隐私与数据
    permissions,
    data,
    captureRemnants,
    unresolvedImports,
    keyHousekeeping,
    // Agent 接入
    agentSharing,
};

// The places of the settings window. A feature fills its own while the views are installed:
//
//     workbench.settings.sections[SettingsSection::updates] = [&updater] { return updateSection(updater); };
//
// Each widget is built anew whenever its page is shown, and shows and hides itself. It is a FormSection, or a box of
// several, formSpacing apart. A page without a section is not listed.
struct SettingsSlots {
    std::map<SettingsSection, std::function<QWidget*()>> sections;

    // Speech on the device, as the model editor and the recording page need it.
    struct LocalSpeech {
        // The editor's section while the draft recognizes on this computer.
        std::function<QWidget*(ProviderPurpose)> modelChoice;
        // The languages of the live recognizer.
        std::function<std::vector<std::string>()> locales = [] { return std::vector<std::string>(); };
        // Asked again after each change of `sources`.
        std::function<bool(XASRModel)> isInstalled = [](XASRModel) { return false; };
        Sources sources;

        // The language to start with where the user has chosen none.
        std::string preferredLocale() const;
    } localSpeech;

    // With this the editor offers transcription through the hosted service.
    struct HostedService {
        std::string origin;
        std::function<QWidget*()> accountSection;
    };
    std::optional<HostedService> hostedService;
};

} // namespace orvane
