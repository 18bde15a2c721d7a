/*
 * Unpacks archives made by TarBuilder or by the system's tar and compares what lands on the disk.
 * Each archive goes through the fixture's unpack, which stores it as archive.tar and unpacks it
 * into the folder "into" beside it. Since both lie in one temporary folder, outside can list that
 * folder and show a member that climbed one level out of "into".
 */
#include "platform/files/TarArchive.h"

#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/platform/ReleaseFiles.h"

namespace orvane::test {
namespace {

class TarArchiveTest : public testing::Test {
protected:
    void unpack(const std::string& archive) {
        replaceFile(folder / "archive.tar", archive);
        // An existing folder is accepted and keeps its content, so a test that unpacks more than
        // once must remove it in between.
        std::filesystem::create_directory(folder / "into");
        unpackTar(FileDescriptor::open(folder / "archive.tar", O_RDONLY), folder / "into");
    }
    std::vector<std::string> outside() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename());
        // The directory iterator promises no order, and the callers compare the whole list.
        std::ranges::sort(names);
        return names;
    }

    TemporaryFolder folder;
};

TEST_F(TarArchiveTest, UnpacksFoldersFilesAndInnerLinksWithTheirExecuteBits) {
    // Of the modes only the execute bits are carried over: 0755 stays, while 0666 comes out as
    // 0644. The link climbs with ".." but is read from share, so it ends at bin/orvane inside the
    // folder and is allowed.
    unpack(TarBuilder()
               .file("bin/orvane", "#!/bin/sh\n", 0755)
               .folder("share/")
               .file("./share/notes.txt", "notes", 0666)
               .link("share/same", "../bin/orvane")
               .archive());
    const Path into = folder / "into";
    EXPECT_EQ(readFile(into / "bin/orvane"), "#!/bin/sh\n");
    EXPECT_EQ(std::filesystem::status(into / "bin/orvane").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status(into / "share/notes.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::read_symlink(into / "share/same"), "../bin/orvane");
}

TEST_F(TarArchiveTest, ReadsWhatTheSystemsTarWritesForAFolder) {
    const Path release = folder / "release";
    std::filesystem::create_directories(release / "bin");
    replaceFile(release / "bin/orvane", "program");
    std::filesystem::permissions(release / "bin/orvane", std::filesystem::perms(0755));
    std::filesystem::create_symlink("orvane", release / "bin/orvane-link");
    // The path has 132 characters, more than the 100 that the name field of a ustar header holds.
    // The system's tar splits such a path between the prefix and name fields, and unpacking must
    // join them again.
    const std::string deep = "share/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/file";
    std::filesystem::create_directories((release / deep).parent_path());
    replaceFile(release / deep, "deep");
    // Archiving "." makes the member names begin with "./" and includes the folder itself as a
    // member.
    ChildProcess tar({"tar", "--format=ustar", "-cf", (folder / "release.tar").string(), "-C", release.string(), "."});
    ASSERT_EQ(tar.wait(), 0);

    unpack(readFile(folder / "release.tar"));
    EXPECT_EQ(readFile(folder / "into/bin/orvane"), "program");
    EXPECT_EQ(std::filesystem::read_symlink(folder / "into/bin/orvane-link"), "orvane");
    EXPECT_EQ(readFile(folder / "into" / deep), "deep");
}

TEST_F(TarArchiveTest, RefusesEveryMemberThatCouldReachOutsideOrIsNoPlainFile) {
    const auto archive = [](auto build) {
        TarBuilder builder;
        build(builder);
        return builder.archive();
    };
    // In the case of two links, d/up leads to the unpacking folder itself, so d/up/.. is its
    // parent, although read as plain text it would be d. The type characters are those of the tar
    // format: 1 is a hard link, 3 and 4 are devices, 6 is a pipe and x is an extended header. The
    // last archive is cut at 1536 bytes, which is the 512-byte header and 1024 of the 2000 bytes
    // it announces.
    const std::pair<ArchiveError, std::string> refused[] = {
        {ArchiveError::leavesFolder, archive([](TarBuilder& b) { b.file("/etc/evil", "x"); })},
        {ArchiveError::leavesFolder, archive([](TarBuilder& b) { b.file("bin/../../evil", "x"); })},
        {ArchiveError::leavesFolder, archive([](TarBuilder& b) { b.link("escape", "/tmp"); })},
        {ArchiveError::leavesFolder, archive([](TarBuilder& b) { b.link("escape", "../evil"); })},
        // Each link alone stays inside; together they lead out.
        {ArchiveError::leavesFolder,
         archive([](TarBuilder& b) { b.folder("d").link("d/up", "..").link("out", "d/up/.."); })},
        // Links are made last, so the file goes into a folder of its own and the link finds its name taken.
        {ArchiveError::duplicateMember, archive([](TarBuilder& b) { b.link("lib", "..").file("lib/evil", "x"); })},
        {ArchiveError::unsupportedMember, archive([](TarBuilder& b) { b.entry("hard", '1', "bin/orvane"); })},
        {ArchiveError::unsupportedMember, archive([](TarBuilder& b) { b.entry("tty", '3'); })},
        {ArchiveError::unsupportedMember, archive([](TarBuilder& b) { b.entry("disk", '4'); })},
        {ArchiveError::unsupportedMember, archive([](TarBuilder& b) { b.entry("pipe", '6'); })},
        {ArchiveError::unsupportedMember, archive([](TarBuilder& b) { b.entry("PaxHeader", 'x'); })},
        {ArchiveError::duplicateMember, archive([](TarBuilder& b) { b.file("a", "1").file("a", "2"); })},
        {ArchiveError::malformed, std::string(1024, 'x')},
        {ArchiveError::malformed, archive([](TarBuilder& b) { b.file("a", std::string(2000, 'a')); }).substr(0, 1536)},
    };
    for (const auto& [code, bytes] : refused) {
        // Members unpacked before a refusal may remain, and left in place they could make the next
        // archive fail for the wrong reason, such as a name already taken.
        std::filesystem::remove_all(folder / "into");
        EXPECT_ERROR(code, unpack(bytes));
        // The first 100 bytes of a tar header are the member's name, which tells the failing case.
        EXPECT_EQ(outside(), (std::vector<std::string>{"archive.tar", "into"})) << bytes.substr(0, 100);
    }
}

} // namespace
} // namespace orvane::test
