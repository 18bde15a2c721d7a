#pragma once

#include "base/Uuid.h"
#include "platform/files/Files.h"
#include "support/local/TestTranscripts.h"

#include <span>
#include <string>
#include <vector>

namespace orvane {
class LocalLibrary;
}

namespace orvane::test {

// What a heavy user keeps: half-hour recordings with twelve sentences a minute, so that 600 of them are 300
// transcribed hours, spread over six projects that follow the scope.
struct TranscribedLibrary {
    std::vector<Uuid> recordings;
    std::vector<Uuid> projects;
};

inline constexpr int sentencesPerRecording = 360;
inline constexpr int sentencesPerChunk = 120;

// Imports `sound` `count` times into `library`, gives each import its transcript and a project in turn, and shares
// all of it without audio.
TranscribedLibrary fillTranscribed(LocalLibrary& library, const Path& sound, int count);

// Gives each of `recordings`, filled as above, a finished live transcript of the same sentences as the post transcript
// of its number, with its seek map.
void addLiveTranscripts(const LocalLibrary& library, std::span<const Uuid> recordings);

// A word of three rare characters that only the recording `number` says, at the end of its first sentence.
std::string wordOf(int number);

// The transcript of the recording `number`, in chunks of `sentencesPerChunk` sentences, its own word at the end of the
// first sentence where `withWord`.
std::vector<std::vector<TranscriptLine>> heavyTranscriptOf(int number, bool withWord = true);
// Imports `sound` as the recording `number`, with that transcript.
Uuid addTranscribedRecording(LocalLibrary& library, const Path& sound, int number, bool withWord = true);

} // namespace orvane::test
