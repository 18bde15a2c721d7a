/*
 * Tests the store that installs, leases and removes the speaker model, and the transports that
 * bring its files. An install goes from absent through downloading to ready, and one that stops
 * leaves the store pending until a later install or uninstall finishes the work. Fault points stop
 * an operation at a chosen step, and a second store on the same folder shows what is kept on disk
 * and not just in memory. A lease holds the files in place while they are read, so replacing or
 * removing them has to wait for its release. The generation numbers in the snapshots show which
 * operations counted as a change.
 */
#include "local/speakers/SpeakerModelStore.h"

#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/BundledSpeakerModelTransport.h"
#include "local/speakers/HttpSpeakerModelTransport.h"
#include "local/speakers/StandardSpeakerModel.h"
#include "platform/files/Files.h"
#include "platform/files/Places.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/platform/LoopbackServer.h"

#include <sys/xattr.h>

#include <condition_variable>
#include <thread>

namespace orvane::test {
namespace {

using enum SpeakerError;
using State = SpeakerModelState;
using Fault = SpeakerModelFault;
using Manifest = SpeakerModelManifest;

// At 70,000 bytes the first file is longer than one piece of 65,536, so it arrives in two. The map
// is sorted by name, so embedding.onnx is also the first file of the manifest.
const std::map<std::string, std::string> modelFiles{{"embedding.onnx", std::string(70'000, 'e')},
                                                    {"segmentation.onnx", "segmentation weights"}};

// Sizes and hashes are computed from the contents given, so other contents make another manifest,
// which is how the tests get a newer model.
Manifest manifestOf(const std::map<std::string, std::string>& contents) {
    std::vector<SpeakerModelFile> files;
    for (const auto& [path, bytes] : contents)
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    return {std::string(Manifest::revision), std::string(Manifest::sdkVersion), std::move(files)};
}

// Delivers what `contents` holds, in pieces of `piece` bytes; with `hold`, waits in the first piece until cancelled.
struct MemoryTransport : SpeakerModelTransport {
    // While held, the wait ends only through cancel(), as it does not watch the stop token. The
    // token is checked right after it and before each piece, so a cancelled download hands over
    // nothing more.
    void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) override {
        ++downloads;
        const auto bytes = contents.at(request.file.path);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            if (hold) {
                std::unique_lock lock(mutex);
                waiting = true;
                changed.notify_all();
                changed.wait(lock, [&] { return cancelled; });
            }
            throwIfCancelled(stop);
            consume(std::string_view(bytes).substr(at, piece));
        }
    }
    // The flag stays set, so a transport cancelled once no longer waits, even with hold on.
    void cancel() override {
        std::scoped_lock lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    // Returns once the download is inside its first piece, so that a test can act at a moment when
    // an install is surely under way.
    void awaitWaiting() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting; });
    }

    std::map<std::string, std::string> contents = modelFiles;
    std::size_t piece = 65'536;
    bool hold = false;
    int downloads = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool cancelled = false;
};

struct SpeakerModels : testing::Test {
    void install(std::optional<Fault> fault = std::nullopt) { store->install(transport, progress, {}, fault); }
    // A version's folder is named by the manifest's digest, so models with different manifests lie
    // side by side under versions.
    Path version() const { return folder / "SpeakerModels/versions" / store->digest(); }
    bool isEmpty(std::string_view group) const {
        return std::filesystem::is_empty(folder / "SpeakerModels" / std::string(group));
    }

    TemporaryFolder folder;
    const Manifest manifest = manifestOf(modelFiles);
    std::unique_ptr<SpeakerModelStore> store = std::make_unique<SpeakerModelStore>(folder / "SpeakerModels", manifest);
    MemoryTransport transport;
    std::vector<std::int64_t> reported;
    // Only the amount done is kept. The last value should equal the manifest's total after a full
    // install.
    SpeakerModelStore::Progress progress = [this](std::int64_t done, std::int64_t) { reported.push_back(done); };
};

TEST_F(SpeakerModels, AnInstalledModelIsLeasedAndKept) {
    EXPECT_EQ(store->snapshot(), (SpeakerModelSnapshot{State::absent, "", 0, 0}));
    EXPECT_ERROR(modelMissing, store->lease());
    // With nothing installed, removing and marking for removal are both allowed and leave the
    // generation at 0.
    store->uninstall();
    store->prepareUninstall();
    EXPECT_EQ(store->snapshot().generation, 0);

    install();
    EXPECT_EQ(store->snapshot(), (SpeakerModelSnapshot{State::ready, store->digest(), manifest.totalBytes(), 1}));
    EXPECT_EQ(reported.back(), manifest.totalBytes());
    EXPECT_EQ(transport.downloads, 2);
    // Installing again finds the model ready and downloads nothing, so the count stays at two, one
    // for each file.
    install();
    EXPECT_EQ(transport.downloads, 2);

    const auto lease = store->lease();
    lease->verify();
    EXPECT_EQ(readFile(lease->directory() / "segmentation.onnx"), "segmentation weights");
    // Releasing twice is allowed, and a released lease no longer verifies although the model is
    // still installed.
    lease->release();
    lease->release();
    EXPECT_ERROR(modelMissing, lease->verify());

    // Reopened, it is the same model.
    store = std::make_unique<SpeakerModelStore>(folder / "SpeakerModels", manifest);
    EXPECT_EQ(store->snapshot().state, State::ready);
}

TEST_F(SpeakerModels, AnInstallStoppedAtAnyPointCompletesNextTime) {
    struct Case {
        Fault fault;
        // Downloads by the install that completes it.
        int downloads;
        // Generations that the stopped and the completing install add.
        int generations;
    };
    // With only the first of two files there, the next install starts over and downloads both, and
    // the generation goes up by two. Once both files have arrived, it completes from what is on
    // disk with no download, and the two installs together add one.
    for (const auto& [fault, downloads, generations] : std::initializer_list<Case>{
             {Fault::afterJournal(), 2, 2},
             {Fault::afterFile(1), 2, 2},
             {Fault::afterFile(2), 0, 1},
             {Fault::beforeActivate(), 0, 1},
             {Fault::afterActivate(), 0, 1},
         }) {
        // The same store serves all the rounds and its generation runs on through them, so each
        // round measures from its own start.
        const auto before = store->snapshot().generation;
        EXPECT_ERROR(unavailable, install(fault));
        EXPECT_EQ(store->snapshot().state, State::pending);
        EXPECT_ERROR(modelMissing, store->lease());
        transport.downloads = 0;
        install();
        EXPECT_EQ(transport.downloads, downloads) << static_cast<int>(fault.point);
        EXPECT_EQ(store->snapshot().generation, before + generations);
        EXPECT_EQ(store->snapshot().state, State::ready);
        EXPECT_TRUE(isEmpty("staging"));
        store->uninstall();
        EXPECT_TRUE(isEmpty("versions"));
    }
}

TEST_F(SpeakerModels, WrongBytesAreRefusedAsTheyArrive) {
    struct Case {
        std::string embedding;
        std::size_t piece;
        SpeakerError error;
    };
    // One byte too many is resourceLimit, and one too few is invalidModel. The Git LFS pointer
    // text is padded to the right length, 54 + 69,946 = 70,000 bytes, and the 'f' bytes also fit
    // the size, so neither can be told by length. The last case sends a piece one byte over the
    // largest allowed, which ends the install as cancelled.
    for (const auto& [embedding, piece, error] : std::initializer_list<Case>{
             {modelFiles.at("embedding.onnx") + "x", 65'536, resourceLimit},
             {modelFiles.at("embedding.onnx").substr(1), 65'536, invalidModel},
             {"version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(69'946, '0'), 65'536,
              invalidModel},
             {std::string(70'000, 'f'), 65'536, invalidModel},
             {std::string(SpeakerModelTransport::largestPiece + 1, 'e'), SpeakerModelTransport::largestPiece + 1,
              cancelled},
         }) {
        transport.contents["embedding.onnx"] = embedding;
        transport.piece = piece;
        EXPECT_ERROR(error, install());
        EXPECT_EQ(store->snapshot().state, State::pending);
    }
    // The same folder then takes a correct install, so a refusal leaves nothing that blocks it.
    // Pieces of exactly the largest size are accepted.
    transport.contents = modelFiles;
    transport.piece = SpeakerModelTransport::largestPiece;
    install();
    EXPECT_EQ(store->snapshot().state, State::ready);
}

TEST_F(SpeakerModels, ADamagedModelIsRemovedOrInstalledAgainWhenNothingReadsIt) {
    install();
    const auto file = version() / "embedding.onnx";
    // Write permission is added first, so that the open does not depend on the mode the store left
    // on the file. The new byte keeps the length, so only the contents give the damage away.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    FileDescriptor::open(file, O_WRONLY).writeAt("X", 0);
    EXPECT_ERROR(invalidModel, store->snapshot());
    EXPECT_ERROR(invalidModel, store->lease());

    // No lease is held here, so the install may replace the damaged files.
    install();
    EXPECT_EQ(store->snapshot().state, State::ready);
    EXPECT_EQ(readFile(file), modelFiles.at("embedding.onnx"));

    // With a lease held, the same damage cannot be repaired, and install reports invalidModel.
    // Once the lease is released, the damaged model can be removed.
    const auto lease = store->lease();
    FileDescriptor::open(file, O_WRONLY).writeAt("X", 0);
    EXPECT_ERROR(invalidModel, install());
    EXPECT_ERROR(invalidModel, lease->verify());
    lease->release();
    store->uninstall();
    EXPECT_EQ(store->snapshot().state, State::absent);
    EXPECT_TRUE(isEmpty("versions"));
}

// The standard model is never uninstalled, so only an install can finish a removal of it that stopped.
TEST_F(SpeakerModels, ARemovalThatStoppedIsFinishedByTheNextInstall) {
    // Overwrites one byte in place, so the size stays right and the model counts as damaged by its
    // contents.
    const auto damage = [&] {
        const auto file = version() / "embedding.onnx";
        std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        FileDescriptor::open(file, O_WRONLY).writeAt("X", 0);
    };
    // In the first case the removal is part of an install, which stops after deleting one file of
    // the damaged model. The second stops in an uninstall at the same point, and the third deletes
    // nothing yet.
    const std::pair<std::string_view, std::function<void()>> stops[] = {
        {"the repair of a damaged model",
         [&] {
             damage();
             EXPECT_ERROR(unavailable, install(Fault::duringRemove(1)));
         }},
        {"an uninstall", [&] { EXPECT_ERROR(unavailable, store->uninstall(Fault::duringRemove(1))); }},
        {"a removal that was only marked", [&] { store->prepareUninstall(); }},
    };
    for (const auto& [stopped, stop] : stops) {
        SCOPED_TRACE(stopped);
        install();
        stop();
        EXPECT_EQ(store->snapshot().state, State::pending);
        transport.downloads = 0;
        // A new store has nothing in memory, so it can know of the unfinished removal only from
        // the folder.
        store = std::make_unique<SpeakerModelStore>(folder / "SpeakerModels", manifest);
        install();
        EXPECT_EQ(store->snapshot().state, State::ready);
        // Both files are downloaded again, even where the removal had only been marked, so nothing
        // of a model under removal is taken back into use.
        EXPECT_EQ(transport.downloads, 2);
        EXPECT_EQ(readFile(version() / "embedding.onnx"), modelFiles.at("embedding.onnx"));
        EXPECT_TRUE(isEmpty("staging"));
        EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(folder / "SpeakerModels/versions")), 1);
    }
}

TEST_F(SpeakerModels, WhatACrashLeftUnmarkedIsClearedAwayButAForeignMarkIsNot) {
    EXPECT_ERROR(unavailable, install(Fault::afterFile(1)));
    const auto staging = *std::filesystem::directory_iterator(folder / "SpeakerModels/staging");
    const auto file = staging.path() / "embedding.onnx";
    // Taking the mark off leaves the file as a crash between creating and marking it would. The
    // call fails if the attribute is missing, so a result of 0 also shows that the store had set
    // it.
    ASSERT_EQ(removexattr(file.c_str(), "user.ai.zuro.orvane.speaker-model-owner"), 0);
    install();
    EXPECT_EQ(store->snapshot().state, State::ready);
    EXPECT_TRUE(isEmpty("staging"));

    EXPECT_ERROR(unavailable, store->uninstall(Fault::duringRemove(1)));
    const auto left = *std::filesystem::directory_iterator(version());
    // XATTR_REPLACE succeeds only on an attribute that exists, so the file did carry the store's
    // mark. With another value there, uninstall refuses and must leave the file in place.
    ASSERT_EQ(setxattr(left.path().c_str(), "user.ai.zuro.orvane.speaker-model-owner", "x", 1, XATTR_REPLACE), 0);
    EXPECT_ERROR(invalidModel, store->uninstall());
    EXPECT_TRUE(std::filesystem::exists(left.path()));
}

TEST_F(SpeakerModels, NoLeasedFileIsDeleted) {
    install();
    const auto lease = store->lease();
    // Marking for removal makes the open lease fail its check at once and prevents new ones, but
    // the files stay on disk because a reader may still have them open.
    store->prepareUninstall();
    EXPECT_ERROR(modelMissing, lease->verify());
    EXPECT_ERROR(modelMissing, store->lease());
    EXPECT_TRUE(std::filesystem::exists(version() / "embedding.onnx"));
    EXPECT_ERROR(busy, install());

    EXPECT_ERROR(busy, store->uninstall());
    // A pending model reports its digest but 0 bytes. The generation is 3, where the first install
    // had made it 1.
    EXPECT_EQ(store->snapshot(), (SpeakerModelSnapshot{State::pending, store->digest(), 0, 3}));
    EXPECT_TRUE(std::filesystem::exists(version() / "embedding.onnx"));

    lease->release();
    // The stopped uninstall deletes one of the two files, and the next one deletes the rest. The
    // generation is then 5, and the install after it makes 6.
    EXPECT_ERROR(unavailable, store->uninstall(Fault::duringRemove(1)));
    EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(version())), 1);
    store->uninstall();
    EXPECT_EQ(store->snapshot(), (SpeakerModelSnapshot{State::absent, "", 0, 5}));
    EXPECT_TRUE(isEmpty("versions"));
    install();
    EXPECT_EQ(store->snapshot().generation, 6);
}

// A new pin or a new toolkit gives a new digest; a model of the old one in our folder is ours and out of date.
struct NewerModel : SpeakerModels {
    // Brings in the newer files with a transport of its own, as the fixture's delivers the older
    // ones. The expected generation is read from the store itself, so that only state, digest and
    // size are really compared.
    void installNewer(SpeakerModelStore& current) {
        MemoryTransport transport;
        transport.contents = newerFiles;
        current.install(transport, {}, {});
        EXPECT_EQ(current.snapshot(), (SpeakerModelSnapshot{State::ready, newer.digest(), newer.totalBytes(),
                                                            current.snapshot().generation}));
        EXPECT_EQ(readFile(current.lease()->directory() / "segmentation.onnx"), newerFiles.at("segmentation.onnx"));
    }

    // The file names are the same as in the older model and both contents differ. The manifest
    // below is made from this map, so the map must be declared first.
    const std::map<std::string, std::string> newerFiles{{"embedding.onnx", std::string(70'000, 'n')},
                                                        {"segmentation.onnx", "newer segmentation weights"}};
    const Manifest newer = manifestOf(newerFiles);
};

TEST_F(NewerModel, AnOlderModelIsReplacedOrRemoved) {
    const std::pair<std::string_view, std::optional<Fault>> leftovers[] = {
        {"ready", std::nullopt}, {"pending", Fault::afterFile(1)}, {"activated", Fault::afterActivate()}};
    // Three leftovers, each replaced and removed, make six rounds. Each has a root folder of its
    // own, so none sees what another left.
    for (const auto& [left, fault] : leftovers) {
        for (const bool replaced : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", left, replaced ? "replaced" : "removed"));
            const auto root = folder / fmt::format("{}-{}", left, replaced);
            {
                // The block closes the older store before the newer one opens the folder.
                SpeakerModelStore older(root, manifest);
                MemoryTransport transport;
                if (fault)
                    EXPECT_ERROR(unavailable, older.install(transport, {}, {}, fault));
                else
                    older.install(transport, {}, {});
            }
            SpeakerModelStore current(root, newer);
            // Even a complete older model counts as pending under the new manifest and cannot be
            // leased.
            EXPECT_EQ(current.snapshot().state, State::pending);
            EXPECT_ERROR(modelMissing, current.lease());
            if (replaced) {
                installNewer(current);
                EXPECT_TRUE(std::filesystem::exists(root / "versions" / newer.digest()));
                // One folder under versions means that the older model has gone as well as the new
                // one having arrived.
                EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(root / "versions")), 1);
            } else {
                current.uninstall();
                EXPECT_EQ(current.snapshot().state, State::absent);
                EXPECT_TRUE(std::filesystem::is_empty(root / "versions"));
            }
            EXPECT_TRUE(std::filesystem::is_empty(root / "staging"));
        }
    }
}

TEST_F(NewerModel, AnOlderModelStaysWhileALeaseReadsIt) {
    install();
    const auto lease = store->lease();
    SpeakerModelStore current(folder / "SpeakerModels", newer);
    MemoryTransport transport;
    transport.contents = newerFiles;
    // The lease was taken through another store object, yet it holds this one back too. Refused
    // this way, the install leaves the lease valid, unlike a mark for removal.
    EXPECT_ERROR(busy, current.install(transport, {}, {}));
    lease->verify();
    EXPECT_ERROR(busy, current.uninstall());
    EXPECT_EQ(readFile(lease->directory() / "segmentation.onnx"), modelFiles.at("segmentation.onnx"));

    lease->release();
    installNewer(current);
    EXPECT_FALSE(std::filesystem::exists(version()));
}

TEST_F(SpeakerModels, CancellingEndsTheInstallAndFreesTheFolder) {
    transport.hold = true;
    // A second store on the same folder has to see the first one's download and be refused as busy
    // while it runs.
    SpeakerModelStore other(folder / "SpeakerModels", manifest);
    std::exception_ptr ended;
    std::thread installing([&] {
        try {
            install();
        } catch (...) {
            ended = std::current_exception();
        }
    });
    // Without this wait, the checks below could run before the install had started.
    transport.awaitWaiting();
    EXPECT_EQ(other.snapshot().state, State::downloading);
    EXPECT_ERROR(busy, other.install(transport, {}, {}));
    EXPECT_EQ(store->snapshot().state, State::downloading);
    // The download is waiting inside the transport, so cancelling the store must reach the
    // transport's cancel(), or the join below would not return.
    store->cancel();
    installing.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(isCancelled(exceptionOf(ended)));
    EXPECT_EQ(other.snapshot().state, State::pending);

    // A new transport is needed, since the first one keeps its cancelled flag and hold setting.
    MemoryTransport fresh;
    other.install(fresh, {}, {});
    EXPECT_EQ(store->snapshot().state, State::ready);
}

TEST_F(SpeakerModels, ADownloadFollowsOnlyTheRedirectsOfTheModelSite) {
    std::string target = "https://cdn-lfs.hf.co";
    // The handler captures the target by reference, so each assignment below changes where the
    // next redirect leads. A request for the model site is answered with a 302 to the target and
    // the same path, and a request for another host gets the file named by the last part of the
    // path.
    LoopbackServer server([&](Peer& peer) {
        const auto& path = peer.request().target;
        if (peer.request().header("Host") == "huggingface.co")
            return peer.respond(302, "", {{"Location", target + path}});
        peer.respond(200, modelFiles.at(path.substr(path.rfind('/') + 1)),
                     {{"Content-Type", "application/octet-stream"}});
    });
    HttpSpeakerModelTransport http(ModelDownloader(server.route(), std::make_shared<ManualClock>()));
    target = "https://example.org";
    EXPECT_ERROR(ModelDownloadError::redirect, store->install(http, {}));
    target = "https://cdn-lfs.hf.co";
    store->install(http, {});
    EXPECT_EQ(store->snapshot().state, State::ready);
}

struct BundledTransport : testing::Test {
    BundledTransport() {
        for (const auto& [path, bytes] : modelFiles)
            replaceFile(folder / path, bytes);
    }

    // An empty URL stands for the one that the manifest gives for the file, so a test passes one
    // only to make the two disagree.
    std::vector<std::size_t> pieces(const SpeakerModelFile& file, std::string url = {}) {
        std::vector<std::size_t> sizes;
        transport.download({url.empty() ? manifest.url(file) : url, file},
                           [&](std::string_view piece) { sizes.push_back(piece.size()); }, {});
        return sizes;
    }

    TemporaryFolder folder;
    const Manifest manifest = manifestOf(modelFiles);
    BundledSpeakerModelTransport transport{folder.path(), manifest};
    // This refers into the manifest declared above, so it holds only as long as that member does.
    const SpeakerModelFile& embedding = manifest.files().front();
};

TEST_F(BundledTransport, DeliversExactlyTheManifestsFiles) {
    // The 70,000 bytes come as one full piece and the remaining 4,464.
    EXPECT_EQ(pieces(embedding), (std::vector<std::size_t>{65'536, 70'000 - 65'536}));

    // A request must agree with the manifest in full. Here the URL belongs to the other file, and
    // in the next line the name and length are right but the hash is not.
    EXPECT_ERROR(invalidModel, pieces(embedding, manifest.url(manifest.files().back())));
    EXPECT_ERROR(invalidModel, pieces(SpeakerModelFile("embedding.onnx", 70'000, std::string(64, '0'))));

    replaceFile(folder / "embedding.onnx", modelFiles.at("embedding.onnx") + "x");
    EXPECT_ERROR(invalidModel, pieces(embedding));
    std::filesystem::remove(folder / "embedding.onnx");
    std::filesystem::create_symlink(folder / "segmentation.onnx", folder / "embedding.onnx");
    EXPECT_ERROR(invalidModel, pieces(embedding));
    // Not there at all, as where setup could not fetch it: missing, not damaged.
    std::filesystem::remove(folder / "embedding.onnx");
    EXPECT_ERROR(modelMissing, pieces(embedding));

    // A bundle folder that does not exist is likewise reported as missing, and only when a
    // download is asked for.
    EXPECT_ERROR(modelMissing, BundledSpeakerModelTransport(folder / "absent", manifest)
                                   .download({manifest.url(embedding), embedding}, [](auto) {}, {}));
    // A cancel with no download running still counts: the next one throws, although its file is
    // intact.
    transport.cancel();
    EXPECT_THROW(pieces(manifest.files().back()), Cancelled);
}

TEST_F(BundledTransport, InstallsTheStandardModel) {
    TemporaryFolder home;
    SpeakerModelStore store(home / "SpeakerModels", manifest);
    store.install(transport, {}, {});
    EXPECT_EQ(store.snapshot().state, State::ready);
}

TEST(StandardSpeakerModel, TheBundleCarriesThePinnedManifestAndTheThreshold) {
    const auto model = StandardSpeakerModel::inBundle(places::bundle());
    // The size limit is exactly the size of the pinned model, so a new pin of another size has to
    // change the limit too.
    EXPECT_EQ(model.manifest.totalBytes(), SpeakerModelManifest::maximumBytes);
    EXPECT_EQ(model.manifest.files().back().sha256, "220ad67ca923bef2fa91f2390c786097bf305bceb5e261d4af67b38e938e1079");
    EXPECT_EQ(model.threshold, 0.5f);
}

} // namespace
} // namespace orvane::test
