/*
 * Swaps list items between an outlined and a whole transcript as the selection moves. A reader
 * added to the browser fills items in bulk, and learns from the shared wanted_ which recording to
 * bring whole. follow() stores the selection there, outlines the other items again and starts
 * readWhole() for the selected one, whose result goes into the list through takeWhole(). An item
 * that has a presentation but no postOutline counts as whole, and takeWhole() and giveBack() flip
 * that mark.
 */
#include "app/post/ListedPostTranscripts.h"

#include "app/AppContext.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "base/Log.h"
#include "local/post/PublishedTranscripts.h"

namespace orvane {

namespace {

// Keeps the item's names, which a refresh may have read after the publication was, and gives them the people to
// name a speaker after, where the catalogue is the one that they were read with.
bool takeWhole(LibraryItem& item, const ProviderPostPublication& publication, ProviderSpeakerPeople& catalog) {
    auto& presentation = item.providerSpeakerPresentation;
    // All checks come before the first change, so an item that is refused stays as it was and
    // `catalog` keeps its people. The caller answers a refusal with a refresh.
    if (!item.postOutline || !presentation || presentation->publication.scope() != publication.scope() ||
        presentation->publication.documents().size() != publication.documents().size() ||
        (presentation->names && presentation->names->catalog.revision != catalog.revision))
        return false;
    presentation->publication = publication;
    if (presentation->names) {
        presentation->names->publication = publication;
        presentation->names->catalog.people = std::move(catalog.people);
    }
    item.recording.postTranscript = SharedChunks(publication.sharedDocuments());
    // Without the outline the item counts as whole, which is what follow() looks for when it gives
    // texts back.
    item.postOutline.reset();
    return true;
}

bool giveBack(LibraryItem& item) {
    auto& presentation = item.providerSpeakerPresentation;
    if (item.postOutline || !presentation)
        return false;
    const auto outline = outlineOf(presentation->publication);
    // Worked out before the chunks are replaced below, since it asks the chunks that the item
    // still holds.
    item.postOutline = LibraryItem::PostOutline{
        .hasText = std::ranges::any_of(item.recording.postTranscript, &PostChunkText::hasText)};
    presentation->publication = outline;
    if (presentation->names) {
        presentation->names->publication = outline;
        // Only the people go. The catalogue's revision stays, and takeWhole() compares it with
        // that of a later read before it puts people back.
        presentation->names->catalog.people = std::vector<SpeakerPerson>();
    }
    item.recording.postTranscript = SharedChunks(outline.sharedDocuments());
    return true;
}

} // namespace

ListedPostTranscripts::ListedPostTranscripts(const AppContext& context)
    : browser_(context.browser), session_(context.session), notice_(context.notice), executor_(context.executor) {
    // The reader holds its state through shared pointers and does not capture `this`, so it does
    // not depend on this object's lifetime.
    browser_.addItemReader([transcripts = std::make_shared<PublishedTranscripts>(),
                            wanted = wanted_](LocalLibrary& library, std::span<LibraryItem> items) {
        std::vector<Uuid> ids;
        for (const auto& item : items)
            ids.push_back(item.id());
        auto listed = transcripts->presentations(library, ids, wanted->get());
        for (auto& item : items) {
            // Taking the entry out of the map lets its presentation be moved into the item. An
            // item without an entry is left as it came.
            if (auto found = listed.extract(item.id())) {
                auto& [presentation, whole, hasText] = found.mapped();
                item.recording.postTranscript = SharedChunks(presentation.publication.sharedDocuments());
                item.providerSpeakerPresentation = std::move(presentation);
                item.postOutline = whole ? std::nullopt : std::optional(LibraryItem::PostOutline{.hasText = hasText});
            }
        }
    });
    connect(&browser_, &LibraryBrowser::selectionChanged, this, [this] { follow(); });
    connect(&browser_, &LibraryBrowser::refreshed, this, [this] { follow(); });
    connect(&browser_, &LibraryBrowser::itemReplaced, this, [this](Uuid id) {
        // Replacements of other items, such as those that follow() makes itself, need no new look.
        if (browser_.selectedID() == id)
            follow();
    });
}

Task<> ListedPostTranscripts::settled() const {
    // A read that comes back may start another one through follow(), so read_ is looked at again
    // after each wait. The wait is on a copy, as read_ may be assigned meanwhile.
    while (read_.isRunning())
        co_await Job(read_).join();
}

void ListedPostTranscripts::follow() {
    const auto selectedID = browser_.selectedID();
    // Set before anything else, so that a list read that asks from now on gets the new selection.
    wanted_->set(selectedID);
    // The ids are gathered first, so that the list is not changed while the loop walks it.
    std::vector<Uuid> others;
    for (const auto& item : browser_.items())
        if (!item->postOutline && item->providerSpeakerPresentation && item->id() != selectedID)
            others.push_back(item->id());
    for (const auto& id : others)
        browser_.replaceItem(id, giveBack);

    const LibraryItemPtr item = selectedID ? browser_.selectedItem() : nullptr;
    // A read of another recording does not hold this one up: reading_ and read_ then pass to the
    // new one.
    if (!item || item->transcriptRead() || reading_ == item->id())
        return;
    reading_ = item->id();
    read_ = spawnLogged(executor_, readWhole(item->id()));
}

Task<> ListedPostTranscripts::readWhole(Uuid id) {
    const auto library = session_.library();
    // A failure is kept as a value, so that reading_ is cleared in that case too and a later
    // follow() can try again.
    auto read = co_await attempt(worker_.run(
        [library, id] { return std::pair(providerSpeakerPublication(*library, id), namingCatalog(*library)); }));
    // If B was selected while A was being read, reading_ already holds B when A comes back. It
    // then stays, and the follow() below finds B's read under way and starts no second one.
    if (reading_ == id)
        reading_.reset();
    if (browser_.selectedID() != id) {
        follow();
        co_return;
    }
    // One that has left the list meanwhile, by a trash or an erasure, is not brought back.
    if (std::ranges::find(browser_.items(), id, &LibraryItem::id) == browser_.items().end())
        co_return;
    if (!read) {
        const std::exception& error = exceptionOf(read.error());
        logWarning("post", "the transcript of {} cannot be read: {}", id, error.what());
        notice_.show(withCauseSentence("资料库读取失败，请重新打开资料库。", libraryCauseTextOf(error)));
        co_return;
    }
    // The list is of another publication than the one read: a refresh brings the one that the library has now,
    // whole, as the recording is still selected.
    auto& [publication, catalog] = *read;
    if (!publication ||
        !browser_.replaceItem(id, [&](LibraryItem& item) { return takeWhole(item, *publication, catalog); }))
        browser_.requestRefresh();
}

} // namespace orvane
