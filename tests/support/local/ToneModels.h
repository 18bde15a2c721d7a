#pragma once

#include "local/speech/SpeechModels.h"
#include "platform/files/Files.h"
#include "support/platform/LoopbackServer.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

// Tiny models that the real speech runtime loads and that hear tones as words, with a catalogue of them and a server
// that offers them: `fast` and `offline` as archives, and the language pack as files in ranges.
class ToneModels {
public:
    ToneModels();

    // Answers as a good server would.
    void serve(Peer& peer) const;
    // What is offered at the path `target`.
    std::string content(std::string_view target) const;
    Path catalogueFile() const { return folder_ / "catalogue.json"; }

    SpeechCatalogue catalogue;

private:
    TemporaryFolder folder_;

public:
    LoopbackServer server{[this](Peer& peer) { serve(peer); }};
};

// 你好。 from 0.5 s, and 我们开始。 from 3.3 s.
Sound twoToneSentences();
// Read speech: "he was not an ill disposed young man" from 2 s to 5 s, and "he might even have been made amiable
// himself" from 8 s to 11.3 s.
Sound twoEnglishSentences();
std::string pcm16Of(const Sound& sound);

} // namespace orvane::test
