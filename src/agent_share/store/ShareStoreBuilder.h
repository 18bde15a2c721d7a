#pragma once

#include "agent_share/ShareRecords.h"
#include "agent_share/audio/AudioMirror.h"
#include "base/Uuid.h"

#include <map>
#include <optional>
#include <set>

namespace orvane {

// The key in `meta` of the shared recordings whose audio had no room, their ids in lower case, separated by spaces.
// Absent while every shared recording has its audio.
inline constexpr auto audioWithoutRoomKey = "audio_without_room";

// Everything that one generation of the store holds.
struct ShareStoreContent {
    // Null when sharing is off.
    const ShareSnapshot* snapshot = nullptr;
    // Absent when audio is not shared.
    std::optional<std::map<Uuid, AudioMirror>> mirrors;
    std::int64_t generation = 0;
    Date generatedAt;
    // Called before each recording is written, with its index: it may still be being filled in.
    std::function<void(std::size_t)> awaitRecording = [](std::size_t) {};
    // What the library made the recording at that index from: a digest of every stored value that its rows are made
    // of, or empty where that is not known. A store that holds the recording made from the same is not written again
    // for it, and it is then not awaited: it may never be filled in.
    std::function<std::string(std::size_t)> inputsOf = [](std::size_t) { return std::string(); };
    // Called before a store is built whole, in which every recording is awaited.
    std::function<void()> awaitingAll = [] {};
};

// These write a store under construction, which is thrown away whole where one of them fails: without a journal, and
// without flushing it, which is for whoever renames it in.

// Fills the new file `path` in one transaction. `checkpoint` is called between recordings, and throws to give up.
void buildShareStore(const Path& path, const ShareStoreContent& content, const std::function<void()>& checkpoint);
// Brings `path`, a copy of a store, to `content` in one transaction: only the recordings whose rows differ from those
// that it holds are written again, with their search entries, and what the snapshot no longer holds goes, its entries
// taken out of both search indexes at once, each on a thread of its own; the rest of it is as small as the projects and
// settings. A reader then reads what buildShareStore() would have written. False
// where the copy is not of this layout, where sharing is off, or where most of its recordings changed: it is then
// built whole, from an empty file, since this may have begun on it.
bool updateShareStore(const Path& path, const ShareStoreContent& content, const std::function<void()>& checkpoint);
// The digests of what the library made each recording of the store at `path` from, by its id, where it has this layout:
// what ShareStoreContent::inputsOf gave when it was written. Fails as reading the store does.
std::map<std::string, std::string> storedRecordingInputs(const Path& path);
// Replaces the audio rows of a store that `buildShareStore` made, in one transaction; none means audio is not shared.
// `withoutRoom` names the shared recordings that have no audio for want of room, so that agents are told so.
void setShareStoreAudio(const Path& path, const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                        const std::set<Uuid>& withoutRoom = {});

} // namespace orvane
