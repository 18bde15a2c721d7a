#pragma once

#include "app/post/LocalPostModels.h"
#include "core/speakers/SpeakerAnalysis.h"
#include "support/app/TestApp.h"

#include <thread>

namespace orvane::test {

// Saves `fields` as the settings of their purpose, as the settings window would. A key needs a PrivateKeyring.
void configureTranscription(TestApp& app, const ProviderFields& fields, const std::string& key = "sk-test");

// 400 seconds at 16 kHz: three chunks for most engines, and an upload for Gemini.
const Sound& longMeeting();

// Another program that takes the library, as a second sqlite3 in BEGIN EXCLUSIVE does, once the second chunk of a
// transcription has been cut and before it is claimed. It lets go once the claim has failed and given the chunk's
// audio back, so that the job's next write, which ends it, goes through. Joins its thread when it goes.
class HoldBeforeSecondClaim {
public:
    explicit HoldBeforeSecondClaim(TestApp& app);
    ~HoldBeforeSecondClaim();
    HoldBeforeSecondClaim(const HoldBeforeSecondClaim&) = delete;
    HoldBeforeSecondClaim& operator=(const HoldBeforeSecondClaim&) = delete;

private:
    std::shared_ptr<LocalLibrary> library_;
    std::jthread release_;
};

// On-device speech for tests of everything around the real engines. Each chunk becomes the sentence "本机正文。".
class ScriptedLocalModels final : public LocalPostModels {
public:
    Task<bool> isReady(LocalPostModel model) override;
    std::shared_ptr<LocalPostRecognizing> makeEngine(const LocalPostModel& model,
                                                     std::vector<SpeakerTurn> turns) override;
    void refresh(const std::string&) override { notify(); }
    std::set<XASRModel> installed() const override { return models; }
    bool systemRecognizerAvailable() const override { return true; }
    std::optional<std::string> systemRecognizerIssue(const std::string&) const override { return systemIssue; }
    bool isDownloading(const std::string&) const override { return false; }
    void cancelDownload() override {}

    std::set<XASRModel> models;
    std::optional<std::string> systemIssue;
    // Every chunk waits for it; a rejection is the engine's failure.
    Future<> gate;

    // What the last engine was made with, and the way to report on its last chunk.
    std::optional<LocalPostModel> lastModel;
    std::vector<SpeakerTurn> lastTurns;
    LocalPostRecognizing::Progress report;
};

} // namespace orvane::test
