/*
 * Builds the rows of one recording's transcript. rows() chooses the source: plain segments when
 * nothing else exists, the realtime documents when `live` is set, otherwise the post-transcription
 * chunks, each as sentences or as running text. It works out the local speaker roster once and
 * passes it to the builders that name single sentences. Clicks and custom widgets are stored as
 * closures that run long after rows() has returned; most hold references into the item, while what
 * comes from the roster is copied. Row ids come from sentences, segments, blocks, chunks and jobs,
 * so rebuilding the same content gives the same ids, by which TranscriptList recognises a row.
 */
#include "ui/transcript/TranscriptContent.h"

#include "app/Activity.h"
#include "app/playback/PlaybackController.h"
#include "app/speakers/SpeakerController.h"
#include "app/transcript/ProviderSpeakerLabels.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "app/transcript/RecordingSeeks.h"
#include "app/transcript/TranscriptIndex.h"
#include "core/library/TimeFormatting.h"
#include "core/live/RealtimeSeekCalibration.h"
#include "ui/kit/Kit.h"
#include "ui/transcript/ProviderSpeakerViews.h"

#include <ranges>

namespace orvane {
namespace {

TranscriptRow nothingRecognized(std::string id, Tone tone) {
    return {.id = std::move(id), .makeWidget = [tone] { return new Label("未识别到文字", type::body, tone); }};
}

TranscriptRow unheard(std::string id, std::pair<double, double> span) {
    return {.id = std::move(id), .makeWidget = [span] {
                const auto text = fmt::format("{}–{} 无实时转写", TimeFormatting::timestamp(span.first),
                                              TimeFormatting::timestamp(span.second));
                return new Label(text, type::body, tone::tertiaryInk);
            }};
}

// How one label of one chunk appears.
struct Speaker {
    std::string name;
    bool canBeNamed = false;
};

// The sentence must have a provider speaker ID, since it is dereferenced unchecked; addSentences()
// skips the others first. Without `names` the result is the fallback text, and it cannot be named.
Speaker speakerOf(const PostSentence& sentence, const PostChunkText& chunk, const ProviderSpeakerNamesSnapshot* names) {
    Speaker speaker{providerSpeakerText(*sentence.providerSpeakerID, chunk.namedSpeakers == true)};
    if (!names)
        return speaker;
    const ProviderSpeakerKey key(names->publication.scope(), sentence.origin, *sentence.providerSpeakerID);
    if (const ProviderSpeakerAlias* alias = names->alias(key))
        speaker.name = alias->name;
    // Looked up apart from the alias: a label with an alias but no matching target shows the alias
    // and still cannot be edited.
    speaker.canBeNamed = std::ranges::count(names->targets, key, &ProviderSpeakerTarget::id) > 0;
    return speaker;
}

} // namespace

TranscriptContent::TranscriptContent(const AppContext& context, RecordingSeeks& seeks,
                                     ProviderSpeakerNamesController& names, const SpeakerController& speaker,
                                     Action onSeek, std::function<void(const Uuid& slot)> nameSpeaker)
    : context_(context),
      seeks_(seeks),
      names_(names),
      speaker_(speaker),
      nameSpeaker_(std::move(nameSpeaker)),
      onSeek_(std::move(onSeek)) {}

// An empty result leaves the name visible but not clickable. The conditions are tested when the
// rows are built, not at the click, so the rows have to be built again once one of them changes.
Action TranscriptContent::localNameAction(const LibraryItem& item, const MeetingSpeakers::Label& label,
                                          const Roster& roster) const {
    const ActivityFacts& facts = context_.activity.facts();
    const auto& snapshot = speaker_.snapshot();
    // The order counts: roster and snapshot are tested before they are dereferenced, and the index
    // before it is used. With three ordered IDs, the indices 0 to 2 pass, while -1 and 3 give an
    // empty action.
    if (!nameSpeaker_ || !roster || facts.showDeleted || facts.captureBusy || facts.captureStartPending ||
        facts.savingCapture || !snapshot || snapshot->token.source.recordingID != item.id() ||
        speaker_.sourceLocked() || label.index < 0 || std::size_t(label.index) >= roster->orderedIDs().size())
        return {};
    // The slot is copied into the closure because the roster is a local of rows() and is gone by
    // the time of the click.
    return [this, slot = roster->orderedIDs()[std::size_t(label.index)]] { nameSpeaker_(slot); };
}

std::vector<TranscriptRow> TranscriptContent::rows(const LibraryItem& item, const TranscriptIndex& index,
                                                   bool live) const {
    const Recording& recording = item.recording;
    const auto& analysis = speaker_.snapshot();
    // Empty when there is no analysis; sentences without a provider label then simply get no
    // speaker.
    const Roster roster = analysis ? MeetingSpeakers::of(*analysis, item.id()) : std::nullopt;
    Rows rows;
    if (recording.postTranscript.empty() && recording.realtimeTranscript.empty()) {
        // The number is read before the push, so the first segment is labelled 1.
        for (const TranscriptSegment& segment : recording.transcript)
            rows.push_back(
                {segment.id.string(), segment.text, segment.range.start(), fmt::format("片段 {}", rows.size() + 1)});
    } else if (live) {
        for (const RealtimeDocument& document : recording.realtimeTranscript)
            addLive(rows, item, document, roster);
    } else {
        for (const PostChunkText& chunk : recording.postTranscript) {
            // A chunk that has blocks in the index is shown by those blocks; its sentences then
            // serve only for the labels and the time points.
            if (index.blocks.contains(chunk.origin.chunkID))
                addRunningText(rows, item, chunk, index);
            else
                addSentences(rows, item, chunk, roster);
        }
        // Also reached when there are chunks but none of them gave a row, so the reader is not
        // left with a blank page.
        if (rows.empty())
            rows.push_back(nothingRecognized("nothing", tone::tertiaryInk));
    }
    return rows;
}

void TranscriptContent::addSentences(Rows& rows, const LibraryItem& item, const PostChunkText& chunk,
                                     const Roster& roster) const {
    // May be null. The pointer is kept by the closures below, so what it points to has to last as
    // long as the rows.
    const ProviderSpeakerNamesSnapshot* names = providerSpeakerNames(item);
    // The times of the provider's sentences are on the audio that its transcript was made from.
    const auto fingerprint = item.providerSpeakerPresentation.transform(
        [](const ProviderSpeakerPresentation& presentation) { return presentation.publication.scope().fingerprint; });
    // Each label is resolved once, at its first sentence in the chunk. The keys are views into the
    // sentences' own ID strings, so the map must not outlive the chunk.
    std::map<std::string_view, Speaker> speakers;
    for (const PostSentence& sentence : chunk.sentences) {
        // The reference holds only until the vector grows again, which is not before the next turn
        // of the loop.
        TranscriptRow& row = rows.emplace_back(sentence.id.string(), sentence.text, sentence.start);
        // canSeek() has to imply a start, which is dereferenced here. The start is copied, the
        // item is only referred to.
        if (sentence.canSeek())
            row.seek = [this, &item, start = *sentence.start] {
                // The owner is told before playback moves, so that it can react ahead of the
                // change.
                onSeek_();
                seeks_.playFrom(item.id(), start);
            };
        if (!sentence.providerSpeakerID) {
            // The local analysis is asked only where the provider gave no label, so one row never
            // mixes the two sources.
            if (const auto local = roster ? roster->speaker(sentence.start, sentence.end, fingerprint) : std::nullopt) {
                row.speaker = local->name;
                row.editName = localNameAction(item, *local, roster);
            }
            continue;
        }
        const auto [entry, isNew] = speakers.try_emplace(*sentence.providerSpeakerID);
        if (isNew)
            entry->second = speakerOf(sentence, chunk, names);
        row.speaker = entry->second.name;
        // This also guards `names`: speakerOf() sets canBeNamed only when it was given a snapshot,
        // so the closure can dereference the pointer.
        if (entry->second.canBeNamed)
            row.editName = [this, names, &sentence] {
                names_.ask({names->publication.scope(), sentence.origin, *sentence.providerSpeakerID});
            };
    }
}

// Adds up to three kinds of row in a fixed order: speaker chips, the blocks of text, then the time
// points. The suffixes keep the ids of the extra rows apart although both start with the chunk's.
void TranscriptContent::addRunningText(Rows& rows, const LibraryItem& item, const PostChunkText& chunk,
                                       const TranscriptIndex& index) const {
    const Uuid chunkID = chunk.origin.chunkID;
    if (const auto* names = providerSpeakerNames(item); names && !labelsOf(chunk, *names).empty())
        rows.push_back({.id = fmt::format("{}/speakers", chunkID), .makeWidget = [this, names, &chunk] {
                            return new ProviderSpeakerLabelsView(context_, *names, chunk, names_);
                        }});
    // at() relies on rows() having found the chunk in the index before calling this.
    for (const TranscriptIndex::Block& block : index.blocks.at(chunkID))
        rows.push_back({block.id, block.text});
    if (std::ranges::any_of(chunk.sentences, &PostSentence::canSeek))
        rows.push_back({.id = fmt::format("{}/times", chunkID),
                        .makeWidget = [this, id = item.id(), &chunk] { return makeTimePoints(id, chunk); }});
}

void TranscriptContent::addLive(Rows& rows, const LibraryItem& item, const RealtimeDocument& document,
                                const Roster& roster) const {
    // A document without sentences still goes on to the last line below, so its skipped stretches
    // follow this notice.
    if (document.sentences.empty())
        rows.push_back(nothingRecognized(document.origin.jobID.string(), tone::secondaryInk));
    // Each stretch that the live text skipped stands where it lies among the sentences.
    const auto skipped = RealtimeSeekCalibration::skippedSpans(document);
    // Only moves forward, so the spans must come in order of time. Take spans 10–12, 14–15 and
    // 40–42 with sentences at 20 and 50: the first sentence releases one row for 10–15 with the
    // suffix 0, the second a row for 40–42 with the suffix 2.
    std::size_t shownSkips = 0;
    // Those with no sentence between them make one row.
    const auto showSkipsUntil = [&](double time) {
        const std::size_t first = shownSkips;
        while (shownSkips < skipped.size() && skipped[shownSkips].first <= time)
            ++shownSkips;
        if (shownSkips > first)
            rows.push_back(unheard(fmt::format("{}/skipped/{}", document.origin.jobID, first),
                                   {skipped[first].first, skipped[shownSkips - 1].second}));
    };
    for (const RealtimeSentence& sentence : document.sentences) {
        // A sentence that cannot be placed on the audio keeps its text but gets no time, speaker
        // or seek, and pending skips wait for the next one that can.
        const auto range = RealtimeSeekCalibration::resolve(sentence, document);
        // Before the sentence's row is added: the gap belongs above it, and a later push could
        // invalidate the reference to that row.
        if (range)
            showSkipsUntil(range->start);
        TranscriptRow& row = rows.emplace_back(sentence.id(), sentence.text);
        if (range) {
            row.start = range->start;
            if (const auto local =
                    roster ? roster->speaker(range->start, range->end, range->fingerprint) : std::nullopt) {
                row.speaker = local->name;
                row.editName = localNameAction(item, *local, roster);
            }
            row.seek = [this, &sentence, &document] {
                onSeek_();
                seeks_.seekRealtime(sentence, document);
            };
        }
    }
    // Infinity releases the spans that lie after the last placed sentence.
    showSkipsUntil(std::numeric_limits<double>::infinity());
}

QWidget* TranscriptContent::makeTimePoints(Uuid recordingID, const PostChunkText& chunk) const {
    // The closures below capture this and the copied ID instead of `this`, so the widget does not
    // depend on the TranscriptContent.
    RecordingSeeks& seeks = seeks_;
    QBoxLayout* times = column(6, {}, {18, 0, 0, 0});
    for (const PostSentence& sentence : chunk.sentences | std::views::filter(&PostSentence::canSeek)) {
        const std::string time = TimeFormatting::timestamp(*sentence.start);
        auto* button = new Button(time, Button::Role::link, [&seeks, recordingID, start = *sentence.start] {
            seeks.playFrom(recordingID, start);
        });
        button->textStyle({12.5, QFont::Medium})->tip(sentence.text);
        button->setAccessibleName(UiText(fmt::format("从 {} 播放", time)));
        append(times, leading(button));
    }
    QWidget* list = box(times);
    list->hide();
    // Disabling the list disables the buttons in it as well, so one observer serves them all.
    observe(list, {&seeks.playback()}, [=, &seeks] { list->setEnabled(seeks.canSeek(recordingID)); });
    auto* toggle = (new Button("可定位的时间点", Button::Role::plain))->symbol("chevron.right");
    QObject::connect(toggle, &Button::clicked, list, [=] {
        // isHidden() tells whether the list itself was hidden, whatever its parents do. The first
        // click finds it hidden, shows it and turns the symbol down. A row scrolled out of view
        // and back is built anew, and so is folded again.
        list->setVisible(list->isHidden());
        toggle->symbol(list->isHidden() ? "chevron.right" : "chevron.down");
    });
    return box(column(6, {leading(toggle), list}));
}

} // namespace orvane
