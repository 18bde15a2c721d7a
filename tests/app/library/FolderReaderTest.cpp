#include "app/library/FolderReader.h"

#include "base/Worker.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/FailingDisk.h"

namespace orvane {
namespace {

using testing::AllOf;
using testing::Field;

auto entry(const std::string& name, bool isFolder) {
    return AllOf(Field(&FolderEntry::name, name), Field(&FolderEntry::isFolder, isFolder));
}

// What the import's chooser lists: folders, links to them, and files with an audio extension in any case, each by the
// bytes of its name; hidden entries and other kinds are left out. A link that points nowhere has no time.
TEST(FolderReader, ListsFoldersAndAudioFilesByTheBytesOfTheirNames) {
    const TemporaryFolder folder;
    makeFolders(folder / "子文件夹");
    std::filesystem::create_directory_symlink(folder / "子文件夹", folder / "链接");
    replaceFile(folder / "caf\xE9-latin1.wav", "RIFF");
    replaceFile(folder / "周会.M4A", "ftyp");
    replaceFile(folder / "notes.txt", "text");
    replaceFile(folder / "\xFF.\xE9", "text");
    replaceFile(folder / ".hidden.wav", "RIFF");
    makeFolders(folder / ".cache");
    std::filesystem::create_symlink(folder / "nowhere", folder / "断开.wav");

    EXPECT_THAT(folderEntries(folder.path(), isAudioFileName),
                testing::UnorderedElementsAre(
                    entry("子文件夹", true), entry("链接", true),
                    AllOf(entry("caf\xE9-latin1.wav", false), Field(&FolderEntry::size, 4)), entry("周会.M4A", false),
                    AllOf(entry("断开.wav", false), Field(&FolderEntry::modified, std::nullopt))));
    EXPECT_THAT(folderEntries(folder.path(), {}),
                testing::UnorderedElementsAre(entry("子文件夹", true), entry("链接", true)));
    EXPECT_THROW(folderEntries(folder / "absent", isAudioFileName), std::filesystem::filesystem_error);
}

// A mount inside the folder whose server is gone, and a link to it: the folder is listed all the same, they without a
// time, and the rest with theirs.
TEST(FolderReader, ListsAFolderWhoseEntryDoesNotAnswer) {
    const TemporaryFolder folder;
    makeFolders(folder / "文档");
    replaceFile(folder / "周会.wav", "RIFF");
    const test::FailingDisk disk{folder / "nas"};
    std::filesystem::create_directory_symlink(disk.mount(), folder / "链接");
    disk.holdCallsOn(disk.mount());

    const auto entries = folderEntries(folder.path(), isAudioFileName);
    EXPECT_GT(disk.heldCalls(), 0);
    EXPECT_THAT(entries, testing::UnorderedElementsAre(
                             AllOf(entry("文档", true), Field(&FolderEntry::modified, testing::Ne(std::nullopt))),
                             AllOf(entry("周会.wav", false), Field(&FolderEntry::size, 4)),
                             AllOf(entry("nas", true), Field(&FolderEntry::modified, std::nullopt)),
                             AllOf(entry("链接", true), Field(&FolderEntry::modified, std::nullopt))));
    disk.letCallsGo();
    EXPECT_TRUE(test::waitUntil([] { return threadsLeftWaiting() == 0; }));
}

// Mounts inside the folder whose servers are gone: their names are listed with the rest before the looks at them have
// all been waited for, one after another, and the sizes and times of the rest follow.
TEST(FolderReader, ListsTheNamesBeforeTheEntriesThatDoNotAnswer) {
    const TemporaryFolder folder;
    replaceFile(folder / "周会.wav", "RIFF");
    makeFolders(folder / "文档");
    std::vector<std::unique_ptr<test::FailingDisk>> dead;
    for (int mount = 0; mount < 4; ++mount) {
        dead.push_back(std::make_unique<test::FailingDisk>(folder / fmt::format("nas{}", mount)));
        dead.back()->holdCallsOn(dead.back()->mount());
    }
    const auto askedOfDead = [&] {
        return std::ranges::count_if(dead, [](auto& disk) { return disk->heldCalls() > 0; });
    };

    std::vector<FolderListing> listings;
    std::vector<std::ptrdiff_t> asked;
    FolderReader reader;
    reader.read(folder.path(), isAudioFileName, [&](FolderListing listing) {
        listings.push_back(std::move(listing));
        asked.push_back(askedOfDead());
    });
    ASSERT_TRUE(test::waitUntil([&] { return !listings.empty(); }));
    EXPECT_LT(asked[0], std::ssize(dead));
    ASSERT_TRUE(test::waitUntil([&] { return listings.size() == 2; }));
    const auto names = testing::UnorderedElementsAre(entry("周会.wav", false), entry("文档", true), entry("nas0", true),
                                                     entry("nas1", true), entry("nas2", true), entry("nas3", true));
    ASSERT_TRUE(listings[0] && listings[1]);
    EXPECT_THAT(*listings[0], names);
    EXPECT_THAT(*listings[1], names);
    for (const FolderEntry& listed : *listings[1])
        EXPECT_EQ(listed.modified.has_value(), !listed.name.starts_with("nas")) << listed.name;
    EXPECT_THAT(*listings[1], testing::Contains(AllOf(entry("周会.wav", false), Field(&FolderEntry::size, 4))));
    for (auto& disk : dead)
        disk->letCallsGo();
    EXPECT_TRUE(test::waitUntil([] { return threadsLeftWaiting() == 0; }));
}

// A folder whose listing does not tell what its entries are, as on many network and FUSE mounts, with an entry that
// does not answer: the names still come first, nothing being asked of an entry on the listing's way.
TEST(FolderReader, ListsTheNamesOfAFolderWhoseListingTellsNoTypes) {
    const TemporaryFolder folder;
    const test::FailingDisk disk{folder / "remote"};
    const auto listed = disk.mount() / "共享";
    makeFolders(listed);
    // Beside the mount, so that no lookup of their names has been answered before.
    makeFolders(disk.backingOf(listed / "dead"));
    replaceFile(disk.backingOf(listed / "周会.wav"), "RIFF");
    disk.holdCallsOn(listed / "dead");

    std::vector<FolderListing> listings;
    FolderReader reader;
    reader.read(listed, isAudioFileName, [&](FolderListing listing) { listings.push_back(std::move(listing)); });
    ASSERT_TRUE(test::waitUntil([&] { return !listings.empty(); }));
    ASSERT_TRUE(listings[0]);
    EXPECT_THAT(*listings[0], testing::UnorderedElementsAre(entry("周会.wav", false), entry("dead", true)));
    EXPECT_GT(disk.heldCalls(), 0);
    disk.letCallsGo();
    EXPECT_TRUE(test::waitUntil([] { return threadsLeftWaiting() == 0; }));
}

} // namespace
} // namespace orvane
