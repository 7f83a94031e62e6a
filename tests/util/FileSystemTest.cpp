// The home folder, folder creation, the mount-table reader and the volume list.
#include "QNLib/Util/FileSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QNLibOS/Linux/MountTable.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace QNLib::Util;

namespace {

TEST(FileSystem, HomeDirectoryIsTheAccountDatabasesEntry) {
    const std::string expected = QNTest::commandOutput(
        "/usr/bin/python3 -c 'import os, pwd; print(pwd.getpwuid(os.getuid()).pw_dir)'");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FileSystem::getHomeDirectory(), expected);
}

TEST(FileSystem, CreateDirectoriesMakesMissingParentsOnly) {
    QNTest::TempDir dir;
    const fs::path deep = dir.path() / "a" / "b c" / "d";
    EXPECT_FALSE(FileSystem::createDirectories(deep.string()));
    EXPECT_TRUE(fs::is_directory(deep));

    // An existing folder is left alone: nothing inside it changes.
    std::ofstream(deep / "kept").put('x');
    EXPECT_FALSE(FileSystem::createDirectories(deep.string()));
    EXPECT_TRUE(fs::exists(deep / "kept"));

    // Below a file the creation fails with the system's error.
    std::ofstream(dir.path() / "file").put('x');
    const auto ec = FileSystem::createDirectories((dir.path() / "file" / "sub").string());
    EXPECT_TRUE(ec);
    EXPECT_EQ(ec.value(), ENOTDIR);
    EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

TEST(MountTable, ReaderDecodesEscapesAndKeepsTableOrder) {
    std::vector<MountEntry> table;
    ASSERT_EQ(readMountTable(QNTest::dataFile("util", "mounts-desktop.txt").string(), table), 0);
    ASSERT_EQ(table.size(), 13u);
    EXPECT_EQ(table[0].device, "/dev/sda2");
    EXPECT_EQ(table[0].type, "ext4");
    EXPECT_EQ(table[5].mountPoint, "/media/user/My Passport");
    EXPECT_EQ(table[6].mountPoint, "/mnt/back\tup\\disk");
    EXPECT_EQ(table[7].device, "//nas/video");

    std::vector<MountEntry> none{{"x", "/x", "ext4"}};
    EXPECT_EQ(readMountTable("/nonexistent/mounts", none), kMountTableCannotOpen);
    EXPECT_TRUE(none.empty());
}

TEST(MountTable, VolumesAreRootThenRealFileSystemsOnce) {
    std::vector<MountEntry> table;
    ASSERT_EQ(readMountTable(QNTest::dataFile("util", "mounts-desktop.txt").string(), table), 0);
    const std::vector<std::string> expected{
        "/", "/media/user/My Passport", "/mnt/back\tup\\disk", "/mnt/nas", "/mnt/nfs", "/boot/efi"};
    EXPECT_EQ(volumeMountPoints(table), expected);
    // Root is listed even when the table does not have it (an overlay in a container).
    EXPECT_EQ(volumeMountPoints({{"overlay", "/", "overlay"}}), std::vector<std::string>{"/"});
}

TEST(MountTable, ListVolumesKeepsDirectoriesAfterLinks) {
    QNTest::TempDir dir;
    const fs::path disk = dir.path() / "My Disk";
    fs::create_directory(disk);
    fs::create_directory_symlink(disk, dir.path() / "link");
    std::ofstream(dir.path() / "plain-file").put('x');
    auto escaped = [](std::string path) {
        std::string out;
        for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    };
    const fs::path table = dir.path() / "mounts";
    std::ofstream(table) << "/dev/a " << escaped(disk.string()) << " ext4 rw 0 0\n"
                         << "/dev/b " << (dir.path() / "link").string() << " xfs rw 0 0\n"
                         << "/dev/c " << (dir.path() / "plain-file").string() << " ext4 rw 0 0\n"
                         << "/dev/d " << (dir.path() / "gone").string() << " btrfs rw 0 0\n"
                         << "tmpfs " << dir.path().string() << " tmpfs rw 0 0\n";
    const std::vector<std::string> expected{"/", disk.string(), (dir.path() / "link").string()};
    EXPECT_EQ(FileSystem::listVolumes(table.string()), expected);
    EXPECT_EQ(FileSystem::listVolumes("/nonexistent/mounts"), std::vector<std::string>{"/"});
}

TEST(MountTable, MachineListsRootFirst) {
    const auto volumes = FileSystem::listVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front(), "/");
}

}  // namespace
