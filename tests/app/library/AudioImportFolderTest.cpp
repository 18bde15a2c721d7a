#include "app/library/AudioImportFolder.h"

#include "platform/files/Files.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using testing::AllOf;
using testing::Field;

auto entry(const std::string& name, bool isFolder) {
    return AllOf(Field(&AudioImportEntry::name, name), Field(&AudioImportEntry::isFolder, isFolder));
}

// What the import dialog lists: folders, links to them, and files with an audio extension in any case, each by the
// bytes of its name; hidden entries and other kinds are left out.
TEST(AudioImportFolder, ListsFoldersAndAudioFilesByTheBytesOfTheirNames) {
    const TemporaryFolder folder;
    makeFolders(folder / "子文件夹");
    std::filesystem::create_directory_symlink(folder / "子文件夹", folder / "链接");
    replaceFile(folder / "caf\xE9-latin1.wav", "RIFF");
    replaceFile(folder / "周会.M4A", "ftyp");
    replaceFile(folder / "notes.txt", "text");
    replaceFile(folder / "\xFF.\xE9", "text");
    replaceFile(folder / ".hidden.wav", "RIFF");
    makeFolders(folder / ".cache");

    EXPECT_THAT(
        audioImportEntries(folder.path()),
        testing::UnorderedElementsAre(entry("子文件夹", true), entry("链接", true),
                                      AllOf(entry("caf\xE9-latin1.wav", false), Field(&AudioImportEntry::size, 4)),
                                      entry("周会.M4A", false)));
    EXPECT_TRUE(isImportFolder(folder / "链接"));
    EXPECT_FALSE(isImportFolder(folder / "caf\xE9-latin1.wav"));
    EXPECT_THROW(audioImportEntries(folder / "absent"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace orvane
