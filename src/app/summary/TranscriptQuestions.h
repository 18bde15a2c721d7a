#pragma once

#include "app/AppContext.h"
#include "base/Task.h"
#include "core/providers/ProviderConfiguration.h"
#include "core/summary/TranscriptExcerpt.h"
#include "local/summary/SummaryTransport.h"

#include <expected>

namespace orvane {

class CaptureController;
class ProviderSettings;
struct Recording;

// Of the version of the transcript that is shown: the one made after recording unless the live one is chosen, and the
// live one where there is no other. Of the live one, only final sentences count.
TranscriptExcerpt savedExcerpt(const Recording& recording, bool realtimeVersion);

// Has the language model answer one question about an excerpt. Nothing is stored, and no other work is held up.
class TranscriptQuestions {
public:
    struct Question {
        std::string text;
        TranscriptExcerpt excerpt;
        // As it was shown to the user.
        ProviderConfiguration configuration;
        // The selected recording, or for a live excerpt the running capture.
        Uuid owner;
        bool live = false;
    };

    TranscriptQuestions(const AppContext& context, ProviderSettings& providers, const CaptureController& capture);

    // The answer, or the sentence that says why there is none; only a cancellation is thrown. There is none unless
    // the owner and the configuration are current, and none when either changes before the answer is back.
    Task<std::expected<std::string, std::string>> answer(Question question);

    // Whether a live excerpt of `owner` may be asked about: it belongs to the capture in progress.
    bool isCurrentCapture(Uuid owner) const;
    const CaptureController& capture() const { return capture_; }

private:
    // `sent` turns true once the request may reach the provider.
    Task<std::string> ask(Question question, bool& sent);
    bool stillValid(const Question& question) const;

    const AppContext context_;
    ProviderSettings& providers_;
    const CaptureController& capture_;
    const SummaryTransport transport_;
};

} // namespace orvane
