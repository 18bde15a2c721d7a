/*
 * Stores one chunk's audio under an owner mark made of its job and chunk, and returns a digest
 * with which a later read proves the content. The sweep works through a queue table and removes
 * files by the same ownership rule.
 */
#include "local/post/PostChunkFile.h"

#include "base/Log.h"
#include "base/Sha256.h"
#include "core/post/GeminiPostProtocol.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

FileDescriptor PostChunkFile::open() const {
    auto file = paths_.readHandle(path_);
    // The mark is checked on the opened handle, so the file checked is the one returned.
    FileOwnerAttribute::postOwner.requireMatch(file, jobID_, path_.id().string());
    return file;
}

std::optional<std::string> PostChunkFile::read(std::string_view digest) const {
    // Outside the guard below: a failure to open throws, while a failed read or a wrong digest
    // gives nothing.
    const auto file = open();
    std::string wav;
    if (bestEffort("post", [&] { wav = file.readAll(GeminiPostProtocol::maximumBytes); }) && sha256Hex(wav) == digest)
        return wav;
    return std::nullopt;
}

std::string PostChunkFile::write(std::string_view wav) const {
    remove();
    const auto file = paths_.create(path_, false);
    // Until the sync has succeeded, any exception removes the new file.
    ScopeExit discard([&] { bestEffort("post", [&] { paths_.removeCreated(path_, file); }); });
    FileOwnerAttribute::postOwner.mark(file, jobID_, path_.id().string());
    file.write(wav);
    file.sync();
    discard.dismiss();
    return sha256Hex(wav);
}

void PostChunkFile::remove() const {
    paths_.removePostOwned(path_, jobID_, path_.id());
}

void sweepAudioCleanup(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    bestEffort("post", [&] {
        std::vector<SQLiteValue> removed;
        for (const auto& row :
             database.read([](SQLiteDatabase& db) { return db.rows("SELECT * FROM post_audio_cleanup"); })) {
            const auto job = row.find<Uuid>("job_id");
            const auto chunk = row.find<Uuid>("chunk_id");
            if (job && chunk && bestEffort("post", [&] { PostChunkFile(paths, *job, *chunk).remove(); }))
                removed.push_back(row["chunk_id"]);
        }
        if (removed.empty())
            return;
        // Rows go only after their files, so an interrupted sweep leaves them queued for the next
        // one.
        database.write([&](SQLiteDatabase& db) {
            for (const auto& chunk : removed)
                db.run("DELETE FROM post_audio_cleanup WHERE chunk_id=?", {chunk});
        });
    });
}

} // namespace orvane
