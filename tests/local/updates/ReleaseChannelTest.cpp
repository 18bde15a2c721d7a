/*
 * Checks the way of an update from the signed feed through the archive to the replaced bundle. A
 * test site publishes a release, a channel made for a chosen installed version checks the feed for
 * an offer, prepares it and installs it, and the installed program is run to see which version is
 * there. The refusal tests alter the feed or the archive after publishing and then look for the
 * error and, for archives, for an untouched bundle folder.
 */
#include "local/updates/ReleaseChannel.h"

#include "base/Bytes.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/platform/ReleaseFiles.h"

#include <unistd.h>

namespace orvane::test {
namespace {

class ReleaseChannelTest : public testing::Test {
protected:
    // Each test starts with an installed 1.0.0, a shell script that prints its version, and a site
    // that offers 1.1.0. Running the script therefore tells which release is in place.
    ReleaseChannelTest() {
        std::filesystem::create_directories(bundle / "bin");
        replaceFile(bundle / "bin/orvane", "#!/bin/sh\necho 1.0.0\n");
        std::filesystem::permissions(bundle / "bin/orvane", std::filesystem::perms(0755));
        site.publish("1.1.0", releaseArchive("1.1.0"));
    }

    // The version must be one that parses, because the result is dereferenced unchecked.
    ReleaseChannel channel(std::string_view version = "1.0.0") const {
        return {{UpdateSite::feedURL, site.key().publicKey()}, {bundle, *UpdateVersion::parse(version)}, site.route()};
    }
    std::string runInstalled() const {
        ChildProcess program({(bundle / "bin/orvane").string()}, {.pipeOutput = true});
        return program.readOutput();
    }
    // The bundle and nothing else beside it.
    std::vector<std::string> besideBundle() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.path()))
            names.push_back(entry.path().filename());
        return names;
    }

    UpdateSite site;
    TemporaryFolder home;
    // Initialised from the temporary folder, which must therefore be declared before it.
    const Path bundle = home / "Orvane";
};

TEST_F(ReleaseChannelTest, OffersOnlyANewerReleaseAndInstallsItInOneStep) {
    // A version with fewer parts is not older for that: 1.1 gets no offer of 1.1.0, just as 2 gets
    // none.
    for (const auto installed : {"1.1.0", "1.1", "1.2.0", "2"})
        EXPECT_FALSE(channel(installed).check()) << installed;
    const auto offer = channel("1.0.9").check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version.string(), "1.1.0");

    // Preparing leaves the old program in place, and only install() puts the new one there. The
    // prepared update is destroyed before the folder is listed, so nothing of it may remain beside
    // the bundle.
    auto prepared = channel().prepare(*offer);
    EXPECT_EQ(runInstalled(), "1.0.0\n");
    prepared->install();
    prepared.reset();
    EXPECT_EQ(runInstalled(), "1.1.0\n");
    EXPECT_EQ(std::filesystem::read_symlink(bundle / "lib/liborvane.so"), "liborvane.so.1.1.0");
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Orvane"});
}

TEST_F(ReleaseChannelTest, RefusesAChangedFeedAndOneThatIsNotSignedByTheReleaseKey) {
    // The feed's first line is its signature and the rest is what was signed. The changes are
    // another version under the old signature, no signature line, and twice a signature by a
    // freshly made key, first as raw bytes and then in Base64.
    const std::vector<std::function<std::string(std::string)>> changes = {
        [](std::string feed) { return feed.replace(feed.find("1.1.0"), 5, "9.9.9"); },
        [](std::string feed) { return feed.substr(feed.find('\n') + 1); },
        [](std::string feed) {
            return ReleaseKey().sign(feed.substr(feed.find('\n') + 1)) + feed.substr(feed.find('\n'));
        },
        [](std::string feed) {
            const auto body = feed.substr(feed.find('\n') + 1);
            return encodeBase64(ReleaseKey().sign(body)) + "\n" + body;
        },
    };
    for (const auto& change : changes) {
        // Publishing again undoes the previous change, so each one is tested alone.
        site.publish("1.1.0", releaseArchive("1.1.0"));
        site.tamperFeed(change);
        EXPECT_ERROR(UpdateError::feedRefused, channel().check());
    }
    LoopbackServer missing;
    EXPECT_ERROR(UpdateError::feedUnreachable,
                 ReleaseChannel({UpdateSite::feedURL, site.key().publicKey()}, {bundle, {}}, missing.route()).check());
}

TEST_F(ReleaseChannelTest, RefusesAChangedArchiveBeforeUnpackingAndLeavesTheBundleAsItWas) {
    const auto offer = *channel().check();
    // The first change keeps the length, since both texts have 10 characters, so comparing sizes
    // would not find it. The others make the archive longer, and shorter by one tar block of 512
    // bytes.
    const std::vector<std::function<std::string(std::string)>> changes = {
        [](std::string archive) { return archive.replace(archive.find("echo 1.1.0"), 10, "echo 6.6.6"); },
        [](std::string archive) { return archive + "extra"; },
        [](std::string archive) { return archive.substr(0, archive.size() - 512); },
    };
    for (const auto& change : changes) {
        site.publish("1.1.0", releaseArchive("1.1.0"));
        site.tamperArchive(change);
        EXPECT_ERROR(UpdateError::archiveRefused, channel().prepare(offer));
        EXPECT_EQ(runInstalled(), "1.0.0\n");
        EXPECT_EQ(besideBundle(), std::vector<std::string>{"Orvane"});
    }
    // Signed, but unsafe to unpack or without the program.
    for (const auto& archive :
         {TarBuilder().file("../evil", "x").archive(), TarBuilder().file("README", "x").archive()}) {
        site.publish("1.1.0", archive);
        // The feed is checked again because the earlier offer belongs to another archive. This one
        // arrives as it was published, so the refusal comes from its contents.
        EXPECT_ERROR(UpdateError::archiveMalformed, channel().prepare(*channel().check()));
        EXPECT_EQ(besideBundle(), std::vector<std::string>{"Orvane"});
    }
}

TEST_F(ReleaseChannelTest, ReplacesOnlyABundleThatIsTheUsersOwn) {
    EXPECT_TRUE(InstalledBundle({bundle, {}}).isOwnFolder());
    // Someone else's folder: the system's, or for a superuser one given away.
    Path theirs = "/usr";
    // A superuser may own /usr, which would then count as its own folder, so a folder given to
    // another user id takes its place.
    if (geteuid() == 0) {
        theirs = home / "theirs";
        std::filesystem::create_directory(theirs);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    // A path that does not exist and one that is a file are refused as well.
    for (const Path& folder : {theirs, bundle / "missing", bundle / "bin/orvane"})
        EXPECT_FALSE(InstalledBundle({folder, {}}).isOwnFolder()) << folder;
}

} // namespace
} // namespace orvane::test
