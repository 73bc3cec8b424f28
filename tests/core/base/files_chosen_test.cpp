// Replacing a file the user chose: whole or not at all, with its permissions, through a link.
#include "core/base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

// Passed to replace_chosen_file in place of the real calls, so that the failure comes when a
// partly filled temporary already exists and has to be cleaned up.
struct FailingWrite : files::FileSystemCalls {
    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        // Part of the text reaches the temporary before the disk fills.
        (void)FileSystemCalls::write_all(fd, bytes.first(bytes.size() / 2));
        return std::unexpected(IoError::from_errno(ENOSPC));
    }
};

// Follows links, as stat does. The mask drops the file type but keeps the set-id and sticky bits
// beside the permissions. When stat fails the check is recorded and the zeroed struct gives mode
// 0.
mode_t mode_of(const fs::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
    return metadata.st_mode & 07777;
}

// Bare names, sorted because a directory iterator promises no order. Comparing the whole list
// makes a leftover temporary fail the test.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::ranges::sort(found);
    return found;
}

class ChosenFile : public testing::Test {
protected:
    test::TempDir dir;
    // Supplies the sequence number in the temporaries' names; each test starts again from 0.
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
    // The half-written temporary would appear here as a second name.
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"report.fr.txt"});
}

TEST_F(ChosenFile, TheNewFileKeepsTheOldOnesPermissionsAndANewOneFollowsTheUmask) {
    const fs::path kept = dir / "shared.txt";
    test::write_file(kept, "old");
    // 0640 is neither the 0600 of a private file nor the 0644 expected of a new file below, so a
    // fixed mode could not pass for a kept one.
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(files::replace_chosen_file(kept, "new", counter));
    EXPECT_EQ(test::read_file(kept), "new");
    EXPECT_EQ(mode_of(kept), 0640u);

    // The umask belongs to the whole process, so it is put back before the assertion, which could
    // leave the test early. With 022 a new file asked for as 0666 ends up as 0644.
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
    // A relative link target is resolved from the link's own folder, not the working directory.
    // The chain runs from second-link.txt to link.txt to real/notes.txt.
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
    // The two links point at each other, so following either one ends in ELOOP.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    struct Case {
        const char* name;
        fs::path target;
        int code;  // 0: no system error number
    };
    // The pipe is the one case without a system error number: the call refuses it by its kind, and
    // the reason is then found only in the text.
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
    // The refused targets are all still in place, and no temporary was left beside them.
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"folder", "loop-a", "loop-b", "pipe", "plain"}));
}


// The limit on one name of the file systems the tests run on.
constexpr size_t name_max = 255;

// `count` copies of `unit`, then ASCII letters up to exactly `bytes`.
std::string name_of(std::string_view unit, size_t count, size_t bytes) {
    // The copies must not take more than `bytes`, since the difference below is unsigned. For 127
    // copies of a two-byte character they take 254 bytes, and one x fills up to 255.
    std::string name;
    for (size_t i = 0; i < count; ++i) name += unit;
    name.append(bytes - name.size(), 'x');
    return name;
}

// Names of the longest length a folder takes, in characters of one to four bytes.
const std::pair<const char*, std::string> longest_names[] = {
    {"ASCII", std::string(name_max, 'a')},
    {"two-byte", name_of("\xC3\xA9", 127, 255)},
    {"three-byte", name_of("\xE6\x97\xA5", 85, 255)},
    {"four-byte", name_of("\xF0\x9F\x98\x80", 63, 255)},
    // Shifted by one to three bytes, so that the cut meets every position inside a character.
    {"four-byte after one letter", "x" + name_of("\xF0\x9F\x98\x80", 63, 254)},
    {"four-byte after two letters", "xx" + name_of("\xF0\x9F\x98\x80", 63, 253)},
    {"four-byte after three letters", "xxx" + name_of("\xF0\x9F\x98\x80", 63, 252)},
};

TEST_F(ChosenFile, ANameOfTheLongestLengthIsSavedAndReplaced) {
    for (const auto& [what, name] : longest_names) {
        const fs::path target = dir / name;
        auto created = files::replace_chosen_file(target, "first", counter);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(created) << what << ": " << created.error().text;
        test::write_file(target, "the earlier translation");
        auto replaced = files::replace_chosen_file(target, "the new translation", counter);
        ASSERT_TRUE(replaced) << what << ": " << replaced.error().text;
        EXPECT_EQ(test::read_file(target), "the new translation") << what;
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{name}) << what;
        // Removed so that the next round's folder listing holds its own name alone.
        fs::remove(target);
    }
}

TEST_F(ChosenFile, TheTemporaryStaysWithinTheNameLimitBesideItsTarget) {
    std::vector<std::pair<std::string, std::string>> cases;
    // The lengths around 244 straddle the limit for a short tail: .4812.0.tmp takes 11 bytes, so a
    // name of 244 bytes still fits whole within 255 and one of 245 must be cut.
    for (const size_t bytes : {1, 200, 240, 241, 242, 243, 244, 250, 254, 255}) {
        cases.emplace_back(fmt::format("{} ASCII bytes", bytes), std::string(bytes, 'n'));
    }
    for (const auto& [what, name] : longest_names) cases.emplace_back(what, name);
    // Starting one below the largest 64-bit value gives the first name a sequence number of 20
    // digits, the longest there can be.
    files::SequenceCounter sequence{std::numeric_limits<uint64_t>::max() - 1};
    for (const auto& [what, name] : cases) {
        // Read before the call, because temporary_path takes this number and moves the counter on.
        const uint64_t taken = sequence.load();
        const fs::path temporary = files::temporary_path(dir.path(), name, sequence);
        const std::string temporary_name = temporary.filename().string();
        const std::string tail = fmt::format(".{}.{}.tmp", ::getpid(), taken);
        EXPECT_EQ(temporary.parent_path(), dir.path()) << what;
        EXPECT_LE(temporary_name.size(), name_max) << what;
        EXPECT_TRUE(temporary_name.ends_with(tail)) << what;
        EXPECT_TRUE(unicode::is_valid_utf8(temporary_name)) << what << ": cut inside a character";
        if (name.size() + tail.size() <= name_max) {
            EXPECT_EQ(temporary_name, name + tail) << what;
        } else {
            // The cut keeps as much of the name as the hash and the tail leave room for.
            const std::string_view kept(temporary_name.data(), temporary_name.size() - tail.size() - 9);
            EXPECT_TRUE(name.starts_with(kept)) << what;
            // A four-byte character that does not fit whole is dropped, which can leave up to
            // three bytes unused.
            EXPECT_GE(kept.size() + 3, name_max - tail.size() - 9) << what;
        }
        // Creating the file shows that the file system itself accepts the name, beyond the
        // arithmetic above.
        auto file = files::create_fresh(temporary);
        EXPECT_TRUE(file) << what << ": " << (file ? "" : file.error().text);
        // With an error code the removal does not throw when the file was never created.
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

TEST_F(ChosenFile, LongNamesThatBeginAlikeGetTemporariesOfTheirOwn) {
    const std::string common(250, 'c');
    files::SequenceCounter first{5};
    files::SequenceCounter second{5};
    // Both counters stand at 5, so the tails are equal, and the names differ only at byte 251,
    // which the cut removes. The hash alone can tell the two apart.
    EXPECT_NE(files::temporary_path(dir.path(), common + "1.txt", first),
              files::temporary_path(dir.path(), common + "2.txt", second));
}

}  // namespace
}  // namespace vellumary
