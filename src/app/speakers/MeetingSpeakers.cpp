/*
 * Turns the snapshot of a finished speaker analysis into what the views show, and finds where each
 * speaker talks alone. The factory walks the turns once to fix order and counts, then gives each
 * speaker found a label; the lookups afterwards read only those results and the snapshot kept with
 * them. The search for solo stretches stands apart: it is static and works on any turns it is
 * given.
 */
#include "app/speakers/MeetingSpeakers.h"

#include "core/speakers/SoloSpeech.h"

#include <algorithm>

namespace orvane {

std::optional<MeetingSpeakers> MeetingSpeakers::of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& recordingID) {
    if (snapshot.state != SpeakerRunState::complete || snapshot.token.source.recordingID != recordingID)
        return std::nullopt;
    MeetingSpeakers speakers(snapshot);
    std::map<Uuid, int> counts;
    // The count is 0 only at a speaker's first turn, so each enters the order once: turns A, B, A
    // give the order A, B with counts 2 and 1.
    for (const SpeakerTurn& turn : snapshot.turns)
        if (counts[turn.speakerID]++ == 0)
            speakers.orderedIDs_.push_back(turn.speakerID);
    std::map<Uuid, const SpeakerSlot*> slots;
    for (const SpeakerSlot& slot : snapshot.slots)
        slots.emplace(slot.id, &slot);
    for (std::size_t i = 0; i < speakers.orderedIDs_.size(); ++i) {
        const Uuid& id = speakers.orderedIDs_[i];
        const auto slot = slots.find(id);
        // A speaker without a slot, or with an unnamed one, gets a number by place. Named speakers
        // use up their number too: with the first one named, the second is still "说话人 2".
        const bool named = slot != slots.end() && slot->second->name;
        speakers.labels_.emplace(id, Label{.name = named ? *slot->second->name : fmt::format("说话人 {}", i + 1),
                                           .index = static_cast<int>(i),
                                           .count = counts[id]});
    }
    return speakers;
}

const MeetingSpeakers::Label* MeetingSpeakers::label(const Uuid& speakerID) const {
    const auto found = labels_.find(speakerID);
    return found == labels_.end() ? nullptr : &found->second;
}

std::vector<std::string> MeetingSpeakers::names() const {
    std::vector<std::string> names;
    for (const Uuid& id : orderedIDs_)
        if (const Label* found = label(id))
            names.push_back(found->name);
    return names;
}

std::optional<MeetingSpeakers::Label> MeetingSpeakers::speaker(std::optional<double> start, std::optional<double> end,
                                                               const std::optional<std::string>& fingerprint) const {
    if (!fingerprint || *fingerprint != snapshot_.token.source.fingerprint)
        return std::nullopt;
    const auto id = SpeakerRules::transcriptSpeaker(start, end, snapshot_.turns);
    const Label* found = id ? label(*id) : nullptr;
    return found ? std::optional(*found) : std::nullopt;
}

// Sweeps over the starts and ends of the turns. With A at 0–160000 and B at 128000–256000, A is
// alone for 128000 frames, nobody from 128000 to 160000, and B for 96000 from there.
std::map<Uuid, MeetingSpeakers::Clip> MeetingSpeakers::enrollmentClips(std::span<const SpeakerTurn> turns) {
    struct Event {
        std::int64_t frame;
        int change;
        const SpeakerTurn* turn;
    };
    std::vector<Event> events;
    events.reserve(turns.size() * 2);
    for (const SpeakerTurn& turn : turns) {
        events.push_back({turn.startFrame, +1, &turn});
        events.push_back({turn.endFrame, -1, &turn});
    }
    // Who talks is looked at only once every event at a frame is counted, so their order within a frame is free.
    std::ranges::sort(events, {}, &Event::frame);

    std::map<Uuid, int> open;
    std::optional<Uuid> solo;
    std::int64_t stretchStart = 0;
    std::map<Uuid, Clip> clips;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const Event& event = events[k];
        const Uuid& speaker = event.turn->speakerID;
        // A speaker's own turns may overlap, hence a count and not a flag. Erasing at 0 makes the
        // size of the map the number of people talking.
        if ((open[speaker] += event.change) == 0)
            open.erase(speaker);
        if (k + 1 == events.size())
            break;
        const std::int64_t next = events[k + 1].frame;
        if (next == event.frame)
            continue;
        if (open.size() != 1) {
            solo.reset();
            continue;
        }
        const Uuid& alone = open.begin()->first;
        // A stretch goes on across turns that touch: A at 0–50000 and 50000–100000 counts as one
        // of 100000 frames.
        if (solo != alone) {
            solo = alone;
            stretchStart = event.frame;
        }
        const std::int64_t length = next - stretchStart;
        const auto held = clips.find(alone);
        if (length >= SpeakerMatching::minimumCleanFrames &&
            (held == clips.end() || held->second.endFrame - held->second.startFrame < length))
            clips.insert_or_assign(alone, Clip{alone, stretchStart, next});
    }
    return clips;
}

} // namespace orvane
