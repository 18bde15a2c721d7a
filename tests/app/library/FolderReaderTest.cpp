#include "app/library/FolderReader.h"

#include "platform/files/Files.h"
#include "support/base/Testing.h"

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

} // namespace
} // namespace orvane
