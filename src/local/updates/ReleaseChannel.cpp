/*
 * Takes a release from the signed feed to the place of the running bundle. check() gives an offer,
 * prepare() downloads, verifies and unpacks it into a staging folder, and the PreparedUpdate that
 * comes back swaps it in on install(). The channel's own fields are set once in the constructor
 * and only read afterwards, so the steps are tied together by the offer alone.
 */
#include "local/updates/ReleaseChannel.h"

#include "base/Bytes.h"
#include "base/Ed25519.h"
#include "base/Error.h"
#include "base/Log.h"
#include "platform/files/TarArchive.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

constexpr std::string_view program = "bin/orvane";

// lstat() does not follow a symbolic link, so a link to a folder counts as no folder here.
bool ownedAndWritable(const Path& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           access(path.c_str(), W_OK) == 0;
}

} // namespace

bool InstalledBundle::isOwnFolder() const {
    // Swapping the bundle changes entries of the folder around it, and prepare() creates its
    // staging folder there, so that one must be writable too.
    return !folder.empty() && ownedAndWritable(folder) && ownedAndWritable(folder.parent_path());
}

void PreparedUpdate::install() {
    try {
        // The two paths trade contents: afterwards unpacked() names the old bundle, which goes
        // when staging_ does.
        exchangeEntries(unpacked(), bundle_);
    } catch (const std::exception& error) {
        throw Error(UpdateError::installFailed, 0, error.what());
    }
    logInfo("updates", "installed {}", version_.string());
}

ReleaseChannel::ReleaseChannel(UpdateConfiguration configuration, InstalledBundle bundle, NetworkRoute route)
    : publicKey_(decodeBase64(configuration.publicKey).value_or("")),
      feedURL_(std::move(configuration.feedURL)),
      bundle_(std::move(bundle)),
      client_(std::move(route)) {}

std::optional<UpdateOffer> ReleaseChannel::check(const std::stop_token& stop) const {
    HttpRequest request{.url = feedURL_, .idleTimeout = 30s};
    request.totalTimeout = 60s;
    request.responseLimit = feedLimit;
    HttpResponse response;
    try {
        response = client_.send(request, stop);
    } catch (const Error<NetworkError>& error) {
        throw Error(UpdateError::feedUnreachable, 0, error.what());
    }
    if (response.status != 200)
        throw Error(UpdateError::feedUnreachable, response.status);
    auto offer = openSignedFeed(response.body, publicKey_);
    // An equal version is no offer either, so a feed that still lists the installed release gives
    // nothing.
    if (offer.version <= bundle_.version)
        return std::nullopt;
    return offer;
}

void ReleaseChannel::download(const UpdateOffer& offer, const FileDescriptor& file, const std::stop_token& stop) const {
    std::int64_t received = 0;
    HttpObserver observer;
    observer.onHead = [](const HttpResponse& head) {
        if (head.status != 200)
            throw Error(UpdateError::downloadFailed, head.status);
    };
    observer.onBody = [&](std::string_view piece) {
        received += std::ssize(piece);
        // Counted before writing, so the file never outgrows the offer: with a size of 1000 and
        // 900 received, a piece of 200 makes 1100 and is refused unwritten.
        if (received > offer.archiveSize)
            throw Error(UpdateError::archiveRefused, 0, "longer than the feed says");
        file.write(piece);
    };
    try {
        client_.send({.url = offer.archiveURL, .idleTimeout = 60s}, stop, observer);
    } catch (const Error<NetworkError>& error) {
        throw Error(UpdateError::downloadFailed, 0, error.what());
    }
    if (received != offer.archiveSize)
        throw Error(UpdateError::archiveRefused, 0, "shorter than the feed says");
}

std::unique_ptr<PreparedUpdate> ReleaseChannel::prepare(const UpdateOffer& offer, const std::stop_token& stop) const {
    // Beside the bundle, so that the release moves into its place without copying.
    TemporaryFolder staging(".orvane-update-", bundle_.folder.parent_path());
    // One descriptor is written, read back for the signature and unpacked, so all three steps
    // concern the same file. O_EXCL refuses a file that already exists.
    const auto archive = FileDescriptor::open(staging / "release.tar", O_RDWR | O_CREAT | O_EXCL);
    download(offer, archive, stop);
    if (!ed25519Verifies(publicKey_, archive.readAll(), offer.archiveSignature))
        throw Error(UpdateError::archiveRefused, 0, "signature");

    // The staging folder now belongs to `prepared`, so a failure below removes it along with the
    // object. `staging` must not be used after this.
    auto prepared = std::make_unique<PreparedUpdate>(std::move(staging), bundle_.folder, offer.version);
    std::filesystem::create_directory(prepared->unpacked());
    // This folder itself becomes the bundle's folder, so its mode is set outright rather than left
    // to the umask.
    std::filesystem::permissions(prepared->unpacked(), std::filesystem::perms(0755));
    try {
        unpackTar(archive, prepared->unpacked(), stop);
    } catch (const Error<ArchiveError>& error) {
        throw Error(UpdateError::archiveMalformed, 0, error.what());
    }
    struct stat status{};
    // The program must itself be a regular file, not a link to one, and executable by its owner.
    if (lstat((prepared->unpacked() / program).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !(status.st_mode & S_IXUSR))
        throw Error(UpdateError::archiveMalformed, 0, "no program");
    return prepared;
}

} // namespace orvane
