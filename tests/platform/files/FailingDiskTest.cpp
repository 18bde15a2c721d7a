#include "support/platform/FailingDisk.h"

#include "platform/files/Files.h"
#include "support/base/Testing.h"

#include <sys/stat.h>

namespace orvane::test {
namespace {

ino_t numberOf(const Path& path) {
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The folder that stands in for a failing disk numbers its files as the disk beneath does, so that a file keeps its
// number when the kernel forgets it (as it does of a file that nothing holds open when memory runs short) or when the
// folder is mounted again: the library tells its files apart by these numbers.
TEST(FailingDisk, NumbersItsFilesAsTheDiskBeneathDoes) {
    const TemporaryFolder home;
    FailingDisk disk(home / "mounted");
    const auto first = disk.mount() / "1.caf";
    const auto second = disk.mount() / "2.caf";
    replaceFile(first, "one");
    replaceFile(second, "two");
    const auto numbers = std::pair(numberOf(first), numberOf(second));

    disk.loseServer();
    disk.bringServerBack();
    // Looked at the other way round.
    const auto secondAgain = numberOf(second);
    EXPECT_EQ(std::pair(numberOf(first), secondAgain), numbers);
    EXPECT_EQ(readFile(first), "one");
}

} // namespace
} // namespace orvane::test
