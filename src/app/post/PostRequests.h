#pragma once

#include "app/post/TranscriptionController.h"

namespace orvane {

class ProviderSettingsController;

// What buttons and menus may ask of the transcription of the selected recording, and why not. It announces every
// change that its answers depend on, those of the controller included.
class PostRequests : public Observable {
public:
    PostRequests(const AppContext& context, TranscriptionController& transcription,
                 ProviderSettingsController& settings);

    TranscriptionController& transcription() const { return transcription_; }

    // Why no new transcription can start now; nothing when one can.
    std::optional<std::string> postBlockReason() const;
    bool canRetryTranscription() const;
    // Each is ignored unless the rule above allows it. `chooseModel` asks also where a job could start at once.
    void askTranscription(bool chooseModel = false);
    void retryTranscription();

    // The settings are read and name no model, so the user is to be led there instead.
    bool needsSetup() const;
    std::optional<LocalPostModel> defaultLocalPost() const;
    // Turns the settings to this page, with the on-device default where nothing is configured. The caller opens them.
    void configurePostSettings();

    // Selects the recording whose job runs or waits, also in recently deleted.
    void returnToTranscriptionOwner();

private:
    bool hasModel() const;
    Task<> reveal(Uuid id);

    const AppContext context_;
    TranscriptionController& transcription_;
    ProviderSettingsController& settings_;
};

} // namespace orvane
