/*
 * Turns a manifest into one journal text plus full pages of chunks, and back again. stage()
 * encodes only the chunks added since the last call, write() puts that result on the disk, and
 * written() then drops what it covered from the pending lists; they must run in this order, as
 * persist() does. read() reverses it by joining the pages and the chunks left in the journal.
 */
#include "local/capture/SourceArchiveJournal.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "local/capture/SourceArchiveFiles.h"

namespace orvane {

namespace {

using SourceArchiveFiles::pagePath;

constexpr auto chunksPerPage = SourceArchivePage::chunksPerPage;

// The fingerprint is taken over the raw bytes, so a page that decodes well but differs in a single
// byte is still refused as corruptJournal.
std::vector<SourceArchiveChunk> readPage(const SafeLibraryPaths& paths, const SourceArchiveManifest& manifest,
                                         std::size_t number) {
    const auto& page = manifest.pages[number];
    const auto bytes = paths.readHandle(pagePath(page.id)).readAll(SourceArchivePage::maximumBytes);
    auto body = decodeJson<SourceArchivePageBody>(bytes);
    require(page.id == manifest.pageID(number) && body.session == manifest.id && page.count == chunksPerPage &&
                body.chunks.size() == chunksPerPage && sha256Hex(bytes) == page.fingerprint,
            CaptureStorageError::corruptJournal);
    return std::move(body.chunks);
}

} // namespace

// Counts only the paged chunks as encoded. openPage_ starts empty, so the first stage() encodes
// again the chunks that the journal itself held.
SourceArchiveJournal::SourceArchiveJournal(SafeLibraryPaths paths, SourceArchiveManifest manifest)
    : paths_(std::move(paths)), manifest_(std::move(manifest)), encodedCount_(manifest_.pages.size() * chunksPerPage) {}

SourceArchiveManifest SourceArchiveJournal::read(const SafeLibraryPaths& paths, const Uuid& id) {
    auto manifest =
        SourceArchiveManifest::decode(paths.readHandle(sourceJournalPath(id)).readAll(maximumCaptureJournalBytes));
    require(manifest.id == id, CaptureStorageError::corruptJournal);
    // The journal holds just the chunks after the last page. They are set aside so that the pages'
    // chunks come first and the original order returns.
    auto unpaged = std::exchange(manifest.chunks, {});
    for (std::size_t number = 0; number < manifest.pages.size(); ++number)
        std::ranges::move(readPage(paths, manifest, number), std::back_inserter(manifest.chunks));
    std::ranges::move(unpaged, std::back_inserter(manifest.chunks));
    manifest.validateLayout();
    manifest.validateRawProvenance();
    return manifest;
}

// A failure leaves the pages as they were.
SourceArchiveJournal::Write SourceArchiveJournal::stage() {
    manifest_.timeline.validate();
    // Encoding only appends to these lists, so their old sizes are enough to undo it. The text of
    // the open page is kept whole, because sealing empties it.
    const auto pages = manifest_.pages.size();
    const auto unwritten = unwrittenPages_.size();
    const auto encoded = encodedCount_;
    auto openPage = openPage_;
    try {
        encodeClosedChunks();
        auto text = manifest_.encode(openPage_);
        require(text.size() <= maximumCaptureJournalBytes, SourceCaptureError::resourceLimit);
        return {manifest_.id, unwrittenPages_, std::move(text), stalePages_};
    } catch (...) {
        manifest_.pages.resize(pages);
        unwrittenPages_.resize(unwritten);
        encodedCount_ = encoded;
        openPage_ = std::move(openPage);
        throw;
    }
}

void SourceArchiveJournal::write(const SafeLibraryPaths& paths, const Write& write) {
    for (const auto& [id, bytes] : write.pages)
        paths.writeCache(*bytes, pagePath(id));
    paths.writeCache(write.journal.bytes(), sourceJournalPath(write.session));
    for (const auto& page : write.stalePages)
        bestEffort("capture", [&] { paths.remove(pagePath(page.id)); });
}

// Matches by id instead of clearing the lists, since another stage() may have added pages after
// `write` was made. Those stay pending for the next write.
void SourceArchiveJournal::written(const Write& write) {
    const auto isIn = [](const auto& list, const Uuid& id) {
        return std::ranges::any_of(list, [&](const auto& entry) { return entry.first == id; });
    };
    std::erase_if(unwrittenPages_, [&](const auto& page) { return isIn(write.pages, page.first); });
    std::erase_if(stalePages_, [&](const SourceArchivePage& stale) {
        return std::ranges::any_of(write.stalePages, [&](const auto& page) { return page.id == stale.id; });
    });
}

void SourceArchiveJournal::persist() {
    const auto staged = stage();
    write(paths_, staged);
    written(staged);
}

// Pages that go before the journal, and those that go after it, stay in the order of durable writes.
std::optional<LibraryPath> SourceArchiveJournal::persistUnflushed() {
    const auto staged = stage();
    if (!staged.pages.empty() || !staged.stalePages.empty()) {
        write(paths_, staged);
        written(staged);
        return std::nullopt;
    }
    const auto journal = sourceJournalPath(staged.session);
    paths_.replaceCache(staged.journal.bytes(), journal);
    return journal;
}

void SourceArchiveJournal::encodeClosedChunks() {
    // Pages hold the first chunks and openPage_ the rest. With two pages sealed, the third is
    // sealed when encodedCount_ reaches three times chunksPerPage, even if no further chunk is
    // waiting.
    while (true) {
        // A full page is sealed before another chunk joins it.
        if (encodedCount_ == (manifest_.pages.size() + 1) * chunksPerPage)
            sealPage();
        if (encodedCount_ == manifest_.chunks.size())
            return;
        if (!openPage_.empty())
            openPage_.append(",");
        openPage_.append(encodeJson(manifest_.chunks[encodedCount_]));
        ++encodedCount_;
    }
}

void SourceArchiveJournal::sealPage() {
    const JournalText page{
        .head = fmt::format(R"({{"session":"{}","chunks":[)", manifest_.id), .chunks = openPage_, .tail = "]}"};
    // The same bytes are hashed and written, which is what lets readPage() compare the
    // fingerprint. They are shared, so a staged write keeps them after written() has dropped them
    // here.
    auto bytes = std::make_shared<const std::string>(page.bytes());
    const auto id = manifest_.pageID(manifest_.pages.size());
    manifest_.pages.push_back({.id = id, .fingerprint = sha256Hex(*bytes)});
    unwrittenPages_.emplace_back(id, std::move(bytes));
    openPage_ = {};
}

// Only changes the state in memory. The old pages become stale, and write() removes them after the
// new journal is in place. Without pages the revision stays, as no page is replaced.
void SourceArchiveJournal::repaginate() {
    openPage_ = {};
    encodedCount_ = 0;
    if (manifest_.pages.empty())
        return;
    std::ranges::move(std::exchange(manifest_.pages, {}), std::back_inserter(stalePages_));
    manifest_.revision = manifest_.revision.value_or(0) + 1;
}

} // namespace orvane
