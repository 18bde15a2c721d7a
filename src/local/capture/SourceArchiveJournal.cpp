#include "local/capture/SourceArchiveJournal.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "local/capture/SourceArchiveFiles.h"

namespace orvane {

namespace {

using SourceArchiveFiles::pagePath;

constexpr auto chunksPerPage = SourceArchivePage::chunksPerPage;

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

SourceArchiveJournal::SourceArchiveJournal(SafeLibraryPaths paths, SourceArchiveManifest manifest)
    : paths_(std::move(paths)), manifest_(std::move(manifest)), encodedCount_(manifest_.pages.size() * chunksPerPage) {}

SourceArchiveManifest SourceArchiveJournal::read(const SafeLibraryPaths& paths, const Uuid& id) {
    auto manifest =
        SourceArchiveManifest::decode(paths.readHandle(sourceJournalPath(id)).readAll(maximumCaptureJournalBytes));
    require(manifest.id == id, CaptureStorageError::corruptJournal);
    auto unpaged = std::exchange(manifest.chunks, {});
    for (std::size_t number = 0; number < manifest.pages.size(); ++number)
        std::ranges::move(readPage(paths, manifest, number), std::back_inserter(manifest.chunks));
    std::ranges::move(unpaged, std::back_inserter(manifest.chunks));
    manifest.validateLayout();
    manifest.validateRawProvenance();
    return manifest;
}

void SourceArchiveJournal::persist() {
    manifest_.timeline.validate();
    encodeClosedChunks();
    const auto bytes = manifest_.encode(openPage_);
    require(bytes.size() <= maximumCaptureJournalBytes, SourceCaptureError::resourceLimit);
    paths_.writeCache(bytes, sourceJournalPath(manifest_.id));
    for (const auto& page : std::exchange(stalePages_, {}))
        bestEffort("capture", [&] { paths_.remove(pagePath(page.id)); });
}

void SourceArchiveJournal::encodeClosedChunks() {
    while (true) {
        // This comes first, so that a page that could not be written is tried again before it grows.
        if (encodedCount_ == (manifest_.pages.size() + 1) * chunksPerPage)
            sealPage();
        if (encodedCount_ == manifest_.chunks.size())
            return;
        const auto record = encodeJson(manifest_.chunks[encodedCount_]);
        openPage_.append(openPage_.empty() ? "" : ",").append(record);
        ++encodedCount_;
    }
}

void SourceArchiveJournal::sealPage() {
    const auto bytes = fmt::format(R"({{"session":"{}","chunks":[{}]}})", manifest_.id, openPage_);
    const auto id = manifest_.pageID(manifest_.pages.size());
    paths_.writeCache(bytes, pagePath(id));
    manifest_.pages.push_back({.id = id, .fingerprint = sha256Hex(bytes)});
    openPage_.clear();
}

void SourceArchiveJournal::repaginate() {
    openPage_.clear();
    encodedCount_ = 0;
    if (manifest_.pages.empty())
        return;
    std::ranges::move(std::exchange(manifest_.pages, {}), std::back_inserter(stalePages_));
    manifest_.revision = manifest_.revision.value_or(0) + 1;
}

} // namespace orvane
