#pragma once

#include "ui/speakers/SpeakerViewContext.h"

namespace orvane {

class ProviderSettingsController;
class SpeakerModelController;

// The model's state as each section words it.
std::string standardModelStatus(const SpeakerModelController& model, bool enhancedChosen);
std::string enhancedModelStatus(const SpeakerModelController& model, bool enhancedChosen);

// "说话人区分": automatic separation after each recording, and the model of new analyses.
QWidget* speakerSeparationSection(const SpeakerViewContext& context, ProviderSettingsController& settings);
// "声纹": whether voiceprints may be enrolled.
QWidget* voiceprintSection(const SpeakerViewContext& context);
// The built-in model: its state, and preparing or checking it.
QWidget* standardModelSection(const SpeakerViewContext& context, SpeakerModelController& model);
// The optional enhanced model: its state, downloading, checking and removing it.
QWidget* enhancedModelSection(const SpeakerViewContext& context, SpeakerModelController& model,
                              ProviderSettingsController& settings, std::function<Task<>()> remove);

} // namespace orvane
