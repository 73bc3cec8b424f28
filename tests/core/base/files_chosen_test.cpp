// Replacing a file the user chose: whole or not at all, with its permissions, through a link.
#include "core/base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

struct FailingWrite : files::FileSystemCalls {
    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        // Part of the text reaches the temporary before the disk fills.
        (void)FileSystemCalls::write_all(fd, bytes.first(bytes.size() / 2));
        return std::unexpected(IoError::from_errno(ENOSPC));
    }
};

mode_t mode_of(const fs::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
    return metadata.st_mode & 07777;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::ranges::sort(found);
    return found;
}

class ChosenFile : public testing::Test {
protected:
    test::TempDir dir;
    files::SequenceCounter counter{0};
};

TEST_F(ChosenFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
    const fs::path target = dir / "report.fr.txt";
    test::write_file(target, "the earlier translation\n");
    FailingWrite calls;
    auto written = files::replace_chosen_file(target, "a new and longer translation", counter, calls);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOSPC);
    EXPECT_EQ(test::read_file(target), "the earlier translation\n");
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"report.fr.txt"});
}

TEST_F(ChosenFile, TheNewFileKeepsTheOldOnesPermissionsAndANewOneFollowsTheUmask) {
    const fs::path kept = dir / "shared.txt";
    test::write_file(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(files::replace_chosen_file(kept, "new", counter));
    EXPECT_EQ(test::read_file(kept), "new");
    EXPECT_EQ(mode_of(kept), 0640u);

    const mode_t mask = ::umask(022);
    const fs::path fresh = dir / "fresh.txt";
    auto written = files::replace_chosen_file(fresh, "text", counter);
    ::umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"fresh.txt", "shared.txt"}));
}

TEST_F(ChosenFile, AChosenLinkStaysALinkAndItsFileGetsTheText) {
    fs::create_directory(dir / "real");
    const fs::path file = dir / "real" / "notes.txt";
    test::write_file(file, "old");
    fs::create_symlink("real/notes.txt", dir / "link.txt");
    fs::create_symlink("link.txt", dir / "second-link.txt");
    ASSERT_TRUE(files::replace_chosen_file(dir / "second-link.txt", "through two links", counter));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "second-link.txt"));
    EXPECT_EQ(test::read_file(file), "through two links");

    // A link to a file that does not exist yet makes that file.
    fs::create_symlink("real/later.txt", dir / "dangling.txt");
    ASSERT_TRUE(files::replace_chosen_file(dir / "dangling.txt", "made", counter));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
    EXPECT_EQ(test::read_file(dir / "real" / "later.txt"), "made");
}

TEST_F(ChosenFile, WhatCannotHoldTheTextIsRefusedWithTheSystemsReason) {
    test::write_file(dir / "plain", "a regular file");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    struct Case {
        const char* name;
        fs::path target;
        int code;  // 0: no system error number
    };
    const Case cases[] = {
        {"under a regular file", dir / "plain" / "out.txt", ENOTDIR},
        {"a folder", dir / "folder", EISDIR},
        {"a pipe", dir / "pipe", 0},
        {"a looping link", dir / "loop-a", ELOOP},
    };
    for (const Case& c : cases) {
        auto written = files::replace_chosen_file(c.target, "text", counter);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().code, c.code) << c.name;
        EXPECT_FALSE(written.error().text.empty()) << c.name;
    }
    EXPECT_EQ(test::read_file(dir / "plain"), "a regular file");
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"folder", "loop-a", "loop-b", "pipe", "plain"}));
}

}  // namespace
}  // namespace vellumary
