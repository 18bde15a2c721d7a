/*
 * Checks that UserDefaults keeps booleans and integers in a JSON file and falls back to the stored
 * value when a write fails. Values go in through a set call, whose effect is read back or polled
 * for, or through a save call, whose awaited result carries the error. They are then read from the
 * same object, a new one on the same path, or the file itself.
 */
#include "platform/settings/UserDefaults.h"

#include "base/Json.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/SmallDisk.h"

namespace orvane {
namespace {

TEST(UserDefaults, ValuesSurviveARestartInAFolderMadeOnDemand) {
    const TemporaryFolder home;
    const auto file = home / "config/Orvane/settings.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(exists(file.parent_path()));
        defaults.setBoolean("a", false);
        // Of six quick writes the last, -5, must win, both in this object at once and in the file.
        for (int value = 0; value >= -5; --value)
            defaults.setInteger("b", value);
        EXPECT_EQ(defaults.integer("b"), -5);
    }
    // Nothing awaited the writes, so they must have reached the file by the time the first object
    // was destroyed.
    const UserDefaults defaults(file);
    EXPECT_EQ(defaults.boolean("a"), false);
    EXPECT_EQ(defaults.integer("b"), -5);
}

TEST(UserDefaults, WhatCannotBeReadCountsAsAbsentAndUnknownKeysAreKept) {
    const TemporaryFolder home;
    const auto file = home / "settings.json";
    for (const auto* content :
         {"", "[1]", "{\"a\":", R"({"a":"true","b":1.5})", R"({"a":1,"b":99999999999,"c":"kept"})"}) {
        replaceFile(file, content);
        const UserDefaults defaults(file);
        EXPECT_EQ(defaults.boolean("a"), std::nullopt) << content;
        EXPECT_EQ(defaults.integer("b"), std::nullopt) << content;
    }
    // The file still holds the loop's last content, with its "c", and the temporary object ends
    // with this statement, before the file is read.
    UserDefaults(file).setBoolean("a", true);
    EXPECT_THAT(readFile(file), testing::HasSubstr("kept"));
}

TEST(UserDefaults, AValueThatCannotReachTheDiskGivesWayToTheStoredOne) {
    const TemporaryFolder home;
    const auto file = home / "settings.json";
    replaceFile(file, R"({"a":true,"b":3})");
    UserDefaults defaults(file);
    EXPECT_TRUE(test::await(defaults.saveInteger("b", 4)));

    std::filesystem::remove(file);
    // A folder that is not empty, at the file's own path, makes the write fail even for root.
    makeFolders(file / "in the way");
    const auto refused = test::await(defaults.saveBoolean("a", false));
    ASSERT_FALSE(refused);
    // The error that kept the value off the disk comes back, so that its cause can be told.
    EXPECT_EQ(errnoOf(exceptionOf(refused.error())), EISDIR) << exceptionOf(refused.error()).what();
    EXPECT_EQ(defaults.boolean("a"), true);
    // The 5 may show until its write fails; then 4 returns, the last value saved, not the 3 that
    // the file began with.
    defaults.setInteger("b", 5);
    EXPECT_TRUE(test::waitUntil([&] { return defaults.integer("b") == 4; }));

    // With nothing left on disk, the 4 written next can only come from the object's memory.
    std::filesystem::remove_all(file);
    EXPECT_TRUE(test::await(defaults.saveBoolean("a", false)));
    EXPECT_EQ(parseJson(readFile(file)), parseJson(R"({"a":false,"b":4})"));
}

// A full or a read-only disk is the error of the save that met it, so that the settings can say which.
TEST(UserDefaults, ASaveThatMeetsAFullOrReadOnlyDiskGivesThatError) {
    const TemporaryFolder home;
    const test::SmallDisk disk(home / "config");
    UserDefaults defaults(disk.folder() / "settings.json");
    disk.fill();
    const auto full = test::await(defaults.saveBoolean("a", true));
    ASSERT_FALSE(full);
    EXPECT_TRUE(isOutOfSpace(exceptionOf(full.error()))) << exceptionOf(full.error()).what();
    // Room is made first, so that only the read-only state can refuse the next save.
    disk.free();
    disk.setReadOnly(true);
    const auto readOnly = test::await(defaults.saveBoolean("a", true));
    ASSERT_FALSE(readOnly);
    EXPECT_TRUE(isReadOnlyFileSystem(exceptionOf(readOnly.error()))) << exceptionOf(readOnly.error()).what();
    EXPECT_EQ(defaults.boolean("a"), std::nullopt);
    disk.setReadOnly(false);
    EXPECT_TRUE(test::await(defaults.saveBoolean("a", true)));
}

} // namespace
} // namespace orvane
