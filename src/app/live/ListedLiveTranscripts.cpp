#include "app/live/ListedLiveTranscripts.h"

#include "app/AppContext.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "base/Log.h"
#include "local/live/RealtimeDocuments.h"

namespace orvane {

namespace {

bool isWhole(const LibraryItem& item) {
    return !item.liveOutline && !item.recording.realtimeTranscript.empty();
}

bool sameJobs(std::span<const RealtimeDocument> listed, std::span<const RealtimeDocument> read) {
    return std::ranges::equal(listed, read, {}, &RealtimeDocument::origin, &RealtimeDocument::origin);
}

// Read for the jobs that the item lists; a job begun or removed meanwhile is the list's next read's.
bool takeWhole(LibraryItem& item, std::vector<RealtimeDocument>& documents) {
    if (!sameJobs(item.recording.realtimeTranscript, documents))
        return false;
    item.recording.realtimeTranscript = std::move(documents);
    item.liveOutline.reset();
    return true;
}

bool outline(LibraryItem& item) {
    if (!isWhole(item))
        return false;
    const auto hasSentences = [](const RealtimeDocument& document) { return !document.sentences.empty(); };
    item.liveOutline =
        LibraryItem::LiveOutline{.hasText = std::ranges::any_of(item.recording.realtimeTranscript, hasSentences)};
    for (auto& document : item.recording.realtimeTranscript)
        document.sentences = std::vector<RealtimeSentence>();
    return true;
}

} // namespace

ListedLiveTranscripts::ListedLiveTranscripts(const AppContext& context)
    : browser_(context.browser), session_(context.session), executor_(context.executor) {
    browser_.addItemReader([wanted = wanted_](LocalLibrary& library, std::span<LibraryItem> items) {
        std::vector<Uuid> ids;
        for (const auto& item : items)
            ids.push_back(item.id());
        auto listed = listedRealtime(library, ids, wanted->get());
        for (auto& item : items) {
            auto found = listed.extract(item.id());
            if (!found)
                continue;
            auto& [documents, whole, hasText] = found.mapped();
            item.recording.realtimeTranscript = std::move(documents);
            item.liveOutline = whole ? std::nullopt : std::optional(LibraryItem::LiveOutline{.hasText = hasText});
        }
    });
    connect(&browser_, &LibraryBrowser::selectionChanged, this, [this] { follow(); });
    connect(&browser_, &LibraryBrowser::refreshed, this, [this] { follow(); });
    // What the live flow gives a recording that is not selected, as the last sentences of one just saved, is not kept.
    connect(&browser_, &LibraryBrowser::itemReplaced, this, [this](Uuid id) {
        if (browser_.selectedID() == id)
            follow();
        else
            giveBack(id);
    });
}

Task<> ListedLiveTranscripts::settled() const {
    while (read_.isRunning())
        co_await Job(read_).join();
}

void ListedLiveTranscripts::follow() {
    const auto selectedID = browser_.selectedID();
    wanted_->set(selectedID);
    std::vector<Uuid> others;
    for (const auto& item : browser_.items())
        if (isWhole(*item) && item->id() != selectedID)
            others.push_back(item->id());
    for (const auto& id : others)
        giveBack(id);

    const LibraryItemPtr item = selectedID ? browser_.selectedItem() : nullptr;
    if (!item || !item->liveOutline || reading_ == item->id())
        return;
    reading_ = item->id();
    read_ = spawnLogged(executor_, readWhole(item->id()));
}

void ListedLiveTranscripts::giveBack(Uuid id) {
    if (browser_.selectedID() != id)
        browser_.replaceItem(id, outline);
}

Task<> ListedLiveTranscripts::readWhole(Uuid id) {
    const auto library = session_.library();
    auto read = co_await attempt(worker_.run([library, id] { return realtimeDocuments(*library, id); }));
    if (reading_ == id)
        reading_.reset();
    if (browser_.selectedID() != id) {
        follow();
        co_return;
    }
    // One that has left the list meanwhile, by a trash or an erasure, is not brought back, and one that has been given
    // its sentences meanwhile keeps them.
    const auto listed = std::ranges::find(browser_.items(), id, &LibraryItem::id);
    if (listed == browser_.items().end() || !(*listed)->liveOutline)
        co_return;
    if (!read) {
        // As the list's own read does, a recording whose live transcripts cannot be read is shown without them.
        logWarning("live", "the live transcripts of {} cannot be read: {}", id, exceptionOf(read.error()).what());
        browser_.replaceItem(id, [](LibraryItem& item) {
            item.recording.realtimeTranscript.clear();
            item.liveOutline.reset();
            return true;
        });
        co_return;
    }
    // The list is of other jobs than those read: a refresh brings those that the library has now, whole, as the
    // recording is still selected.
    if (!browser_.replaceItem(id, [&](LibraryItem& item) { return takeWhole(item, *read); }))
        browser_.requestRefresh();
}

} // namespace orvane
