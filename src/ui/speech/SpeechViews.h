#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "app/speech/LocalSpeech.h"

class QWidget;

namespace orvane {

class Sheet;
struct Workbench;

// What the views of on-device speech show.
struct SpeechViewModels {
    LocalSpeech& speech;
    ProviderSettingsController& settings;
    const Activity& activity;
};

void installSpeechViews(Workbench& workbench, SpeechViewModels models);

// The downloadable models and the language packs, starting on `locale`.
QWidget* transcriptionModelLibrary(SpeechViewModels models, const std::string& locale);
Sheet* transcriptionModelSheet(QWidget* parent, SpeechViewModels models, const std::string& locale);
// The model editor's section for a draft that recognizes on this computer.
QWidget* localModelChoice(SpeechViewModels models, ProviderPurpose purpose);

} // namespace orvane
