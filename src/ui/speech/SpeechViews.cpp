/*
 * Registers the speech views with the workbench as closures that build or look up what is needed
 * when they are called. `models` is captured by value but consists of references, so the
 * controllers behind it must live as long as these closures.
 */
#include "ui/speech/SpeechViews.h"

#include "core/live/SystemSpeechLocale.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

namespace orvane {

void installSpeechViews(Workbench& workbench, SpeechViewModels models) {
    // Read anew at each call, so a library opened later starts on the locale saved by then.
    const auto liveLocale = [models] {
        const auto& fields = models.settings.providers().saved()[ProviderPurpose::realtime].fields();
        return fields.realtimeLocale.value_or(std::string(SystemSpeechLocale::fallback));
    };
    workbench.settings.sections[SettingsSection::speechModels] = [=] {
        return transcriptionModelLibrary(models, liveLocale());
    };
    workbench.transcriptionModelSheet = [=](QWidget* parent, const std::string& locale) {
        return transcriptionModelSheet(parent, models, locale);
    };
    // The pointer is captured on its own because naming `workbench` under [=] would copy the whole
    // struct. It is read here once, so the window has to be set before installation.
    workbench.manageSpeechModels = [=, window = workbench.window] {
        transcriptionModelSheet(window, models, liveLocale())->present();
    };

    auto& places = workbench.settings.localSpeech;
    places.modelChoice = [=](ProviderPurpose purpose) { return localModelChoice(models, purpose); };
    places.locales = [=] { return models.speech.languages.locales(); };
    places.isInstalled = [=](XASRModel model) { return models.speech.xASR.installed().contains(model); };
    places.sources = {&models.speech};
}

Sheet* transcriptionModelSheet(QWidget* parent, SpeechViewModels models, const std::string& locale) {
    auto* sheet = new Sheet(parent, 560, 500);
    sheet->setLayout(column(0, {row(8, {sheetTitle("本机模型"), stretch, sheet->cancelButton("完成")}, {24, 20, 24, 4}),
                                grow(formPage({transcriptionModelLibrary(models, locale)}))}));
    return sheet;
}

} // namespace orvane
