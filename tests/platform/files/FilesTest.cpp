/*
 * Checks the file functions in a temporary folder, mostly by names relative to one open folder
 * descriptor, and also the running of child processes. Calling create again opens the same file
 * anew, which tells apart what belongs to the file and what belongs to one opening of it. Calls
 * that must fail are compared by the errno that their exception carries.
 */
#include "platform/files/Files.h"

#include "base/Sha256.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

// Gives 0 when nothing was thrown, so a call that wrongly succeeds fails the comparison as well.
int errnoThrownBy(const std::function<void()>& statement) {
    const auto outcome = outcomeOf(statement);
    return outcome ? 0 : errnoOf(exceptionOf(outcome.error()));
}

struct Files : testing::Test {
    TemporaryFolder temporary;
    FileDescriptor folder = FileDescriptor::open(temporary.path(), O_RDONLY | O_DIRECTORY);

    // Without O_TRUNC and O_EXCL, an existing file is opened with its content kept, and the new
    // descriptor starts reading at its beginning.
    FileDescriptor create(const std::string& name) const { return folder.openAt(name, O_RDWR | O_CREAT); }
};

TEST_F(Files, AnExclusiveRenameNeverReplaces) {
    create("a").write("new");
    create("b").write("old");
    EXPECT_EQ(errnoThrownBy([&] { renameExclusive(folder, "a", folder, "b"); }), EEXIST);
    renameExclusive(folder, "a", folder, "c");
    EXPECT_THAT(listFolder(folder), testing::ElementsAre("b", "c"));
    EXPECT_EQ(readFile(temporary / "b"), "old");
}

TEST_F(Files, ALockExcludesOtherHoldersAndNoChildKeepsIt) {
    auto holder = create("lock");
    ASSERT_TRUE(holder.tryLock());
    // A second opening in the same process must be refused too, and even for a shared lock.
    EXPECT_FALSE(create("lock").tryLock(FileDescriptor::Lock::shared));

    ChildProcess child({"cat"}, {.pipeInput = true, .pipeOutput = true});
    child.input().write("x");
    std::array<char, 1> echo;
    // The echo proves that cat is already running. A descriptor it had inherited would be open in
    // it by now and would keep the lock after holder closes.
    ASSERT_EQ(child.output().readSome(echo), 1u);
    holder.close();
    EXPECT_TRUE(create("lock").tryLock());
}

TEST_F(Files, CopiesAndHashesAcrossPiecesUnlessCancelled) {
    // 2 MiB + 5 bytes of "x" and then "end" make 2097160 bytes. The length is not a round one and
    // the tail differs from the rest, so a short last piece that is lost or misplaced changes the
    // digest.
    const auto content = std::string((2 << 20) + 5, 'x') + "end";
    const auto source = create("source");
    source.write(content);
    cloneOrCopy(source, create("copy"));
    EXPECT_EQ(hashFile(create("copy")), sha256Hex(content));
    // The limit is one byte less than the file holds.
    EXPECT_EQ(errnoThrownBy([&] { source.readAll(content.size() - 1); }), EFBIG);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(hashFile(source, stop.get_token()), Cancelled);
}

TEST_F(Files, ProvesContentByItsSizeAndDigest) {
    const auto content = std::string((1 << 20) + 7, 'y');
    const auto file = create("content");
    file.write(content);
    const auto digest = sha256Hex(content);
    const std::int64_t size = std::ssize(content);
    struct Case {
        std::int64_t size;
        std::string digest;
        bool holds;
    };
    // The content is all "y", so content.substr(1) equals its first size - 1 bytes. The third case
    // therefore has the right digest for a shorter read, and only comparing the real size can
    // refuse it.
    for (const auto& [expectedSize, expectedDigest, holds] :
         {Case{size, digest, true}, Case{size + 1, digest, false}, Case{size - 1, sha256Hex(content.substr(1)), false},
          Case{size, sha256Hex("other"), false}})
        EXPECT_EQ(hasContent(file, expectedSize, expectedDigest), holds) << expectedSize;

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(std::ignore = hasContent(file, size, digest, stop.get_token()), Cancelled);
}

TEST_F(Files, KeepsAttributes) {
    const auto file = create("file");
    EXPECT_EQ(file.attribute("owner"), std::nullopt);
    file.setAttribute("owner", "me");
    // Read through another descriptor, to show that the attribute belongs to the file.
    EXPECT_EQ(create("file").attribute("owner"), "me");
}

TEST_F(Files, WhatWeCreateIsPrivateAndAFailedReplacementLeavesNothing) {
    makeFolders(temporary / "a/b");
    replaceFile(temporary / "a/b/file", "text");
    EXPECT_EQ(statusAt(folder, "a")->st_mode & 0777, 0700u);
    EXPECT_EQ(statusAt(folder, "a/b/file")->st_mode & 0777, 0600u);
    EXPECT_EQ(errnoThrownBy([&] { replaceFile(temporary / "a", "text"); }), EISDIR);
    // Besides the folder "a" nothing may remain, so a file prepared for the failed replacement
    // must be gone.
    EXPECT_THAT(listFolder(folder), testing::ElementsAre("a"));
}

TEST(ChildProcess, ReportsOutputStatusAndAMissingProgram) {
    ChildProcess child({"sh", "-c", "echo $WORD; exit 3"}, {.environment = {{"WORD", "hi"}}, .pipeOutput = true});
    EXPECT_EQ(child.readOutput(), "hi\n");
    EXPECT_EQ(child.wait(), 3);
    // A program that cannot be started is reported by the constructor as an exception, not by wait
    // as an exit status.
    EXPECT_EQ(errnoThrownBy([] { ChildProcess({"/no/such/program"}); }), ENOENT);
}

} // namespace
} // namespace orvane::test
