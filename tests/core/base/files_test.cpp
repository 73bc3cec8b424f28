/*
 * Checks replacing, creating and reading files on a real file system. Replacement writes a
 * temporary beside the target, flushes it and renames it into place, so a failure at any step must
 * leave the old target whole and the folder without extras. A set of calls with failures built in
 * makes chosen steps fail and records renames and waits, while the tests of creating and reading
 * use links, pipes and folders to provoke refusals.
 */
#include "core/base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

// Real calls, with the chosen steps made to fail.
struct FailingCalls : files::FileSystemCalls {
    std::vector<int> rename_errors;  // consumed one per rename; empty means the real rename
    int write_error = 0;
    int flush_error = 0;
    int renames = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) override {
        if (write_error != 0) {
            // Half the bytes reach the file before the failure.
            (void)FileSystemCalls::write_all(fd, bytes.first(bytes.size() / 2));
            return std::unexpected(IoError::from_errno(write_error));
        }
        return FileSystemCalls::write_all(fd, bytes);
    }
    std::expected<void, IoError> flush(int fd) override {
        if (flush_error != 0) return std::unexpected(IoError::from_errno(flush_error));
        return FileSystemCalls::flush(fd);
    }
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        // Counted before the outcome is known, so failed attempts are included.
        ++renames;
        if (rename_errors.empty()) return FileSystemCalls::rename(from, to);
        const int error = rename_errors.front();
        rename_errors.erase(rename_errors.begin());
        // A 0 in the list lets that one rename through, so a test can script failures followed by
        // a success.
        if (error == 0) return FileSystemCalls::rename(from, to);
        return std::unexpected(IoError::from_errno(error));
    }
    // Noted instead of waited, which keeps the retry tests quick and lets them check the number
    // and length of the waits.
    void sleep(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
};

class ReplaceFile : public testing::Test {
protected:
    test::TempDir dir;
    fs::path target = dir / "settings.v2.json";
    files::SequenceCounter counter{0};

    // Counts everything in the folder; after a replacement, more than 1 means a temporary was left
    // behind.
    [[nodiscard]] size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
};

TEST_F(ReplaceFile, CreatesAMissingTargetPrivately) {
    ASSERT_TRUE(files::replace_file(target, std::string_view("hello"), counter));
    EXPECT_EQ(test::read_file(target), "hello");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One replacement uses up one sequence number.
    EXPECT_EQ(counter.load(), 1u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFile, EmptyBytesGiveAnEmptyFile) {
    test::write_file(target, "old");
    // A default string_view has a null data pointer as well as size 0, so this also covers writing
    // from no memory at all.
    ASSERT_TRUE(files::replace_file(target, std::string_view(), counter));
    EXPECT_EQ(test::read_file(target), "");
}

TEST_F(ReplaceFile, TemporaryNameCarriesNamePidAndSequence) {
    // A counter of its own, so that the number in the name is known: 7 is used and 8 is left for
    // the next call.
    files::SequenceCounter sequence{7};
    EXPECT_EQ(files::temporary_path(dir.path(), "usage.v2.json", sequence),
              dir / fmt::format("usage.v2.json.{}.7.tmp", ::getpid()));
    EXPECT_EQ(sequence.load(), 8u);
}

TEST_F(ReplaceFile, ALeftoverTemporaryFileIsReplaced) {
    // The fixture's counter starts at 0, so this is exactly the name the replacement will pick for
    // its own temporary.
    const fs::path leftover = dir / fmt::format("settings.v2.json.{}.0.tmp", ::getpid());
    test::write_file(leftover, "leftover from a crash");
    ASSERT_TRUE(files::replace_file(target, std::string_view("new"), counter));
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(ReplaceFile, FailuresKeepTheOldTargetAndLeaveNoTemporaryFile) {
    struct Case {
        std::string name;
        int write_error;
        int flush_error;
        std::vector<int> rename_errors;
        int expected_renames;
        size_t expected_sleeps;
    };
    // A failed write or flush must end before any rename. ENOENT is final after one attempt, while
    // EBUSY and EACCES are tried four times with a wait between attempts, hence three waits.
    const std::vector<Case> cases = {
        {"write", ENOSPC, 0, {}, 0, 0},
        {"flush", 0, EIO, {}, 0, 0},
        {"rename not found", 0, 0, {ENOENT}, 1, 0},
        {"rename busy four times", 0, 0, {EBUSY, EBUSY, EBUSY, EBUSY}, 4, 3},
        {"rename denied four times", 0, 0, {EACCES, EACCES, EACCES, EACCES}, 4, 3},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, so that one case's damage cannot pass into the next.
        test::write_file(target, "old content");
        FailingCalls calls;
        calls.write_error = c.write_error;
        calls.flush_error = c.flush_error;
        calls.rename_errors = c.rename_errors;
        const auto result = files::replace_file(target, std::string_view("new content"), counter, calls);
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(test::read_file(target), "old content") << c.name;
        EXPECT_EQ(entries(), 1u) << c.name << ": the temporary file must be gone";
        EXPECT_EQ(calls.renames, c.expected_renames) << c.name;
        EXPECT_EQ(calls.sleeps.size(), c.expected_sleeps) << c.name;
    }
}

TEST_F(ReplaceFile, TransientRenameFailuresAreRetried) {
    FailingCalls calls;
    // Two failures and then a real rename: three attempts with two waits. EPERM counts as passing,
    // like EBUSY.
    calls.rename_errors = {EBUSY, EPERM, 0};
    ASSERT_TRUE(files::replace_file(target, std::string_view("after two waits"), counter, calls));
    EXPECT_EQ(test::read_file(target), "after two waits");
    EXPECT_EQ(calls.renames, 3);
    EXPECT_EQ(calls.sleeps, (std::vector<std::chrono::milliseconds>{files::rename_retry_delay,
                                                                     files::rename_retry_delay}));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFile, PathsWithoutFolderOrName) {
    // A bare name has an empty parent path; it is refused rather than taken as relative to the
    // working directory, which the check below confirms.
    const auto no_folder = files::replace_file("settings.v2.json", std::string_view("x"), counter);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text, "no parent folder");
    EXPECT_FALSE(fs::exists("settings.v2.json"));
    // Joining an empty name leaves a path that ends in a separator, so its file name is empty.
    const auto no_name = files::replace_file(dir.path() / "", std::string_view("x"), counter);
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().text, "no file name");
}

TEST(CreateFresh, RefusesToFollowALink) {
    test::TempDir dir;
    test::write_file(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "link");
    // The leftover link is removed and a new file takes its place; the link's target is untouched.
    auto file = files::create_fresh(dir / "link");
    ASSERT_TRUE(file);
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "victim"), "keep");
}

TEST(CreateFresh, MissingFolderIsNotFound) {
    test::TempDir dir;
    const auto file = files::create_fresh(dir / "missing/file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, IoErrorKind::NotFound);
}

TEST(ReadAtMost, ReadsOneByteBeyondTheLimitAndNoMore) {
    test::TempDir dir;
    struct Case {
        size_t size;
        size_t read;
    };
    // With a limit of 10, an eleventh byte tells the caller that the file is too large, without
    // reading the rest: 10 bytes give 10, while 12 and 200,000 both give 11.
    for (const Case& c : {Case{0, 0}, Case{10, 10}, Case{11, 11}, Case{12, 11}, Case{200'000, 11}}) {
        test::write_file(dir / "file", std::string(c.size, 'x'));
        const auto content = files::read_at_most(dir / "file", 10);
        ASSERT_TRUE(content) << content.error().text;
        EXPECT_EQ(content->size(), c.read) << c.size;
    }
    // A link to a regular file is accepted, unlike the kinds refused in the next test.
    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_TRUE(files::read_at_most(dir / "link", 10));
}

TEST(ReadAtMost, RefusesAnythingButARegularFileWithoutWaiting) {
    test::TempDir dir;
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const auto pipe = files::read_at_most(dir / "pipe", 10);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().text, "not a regular file");
    // A folder is reported with the system's EISDIR, whereas the pipe is recognised by its text.
    fs::create_directory(dir / "folder");
    const auto folder = files::read_at_most(dir / "folder", 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR);
    const auto missing = files::read_at_most(dir / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    // The link names itself, so resolving it can only end in ELOOP.
    fs::create_symlink(dir / "loop", dir / "loop");
    const auto loop = files::read_at_most(dir / "loop", 10);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code, ELOOP);
}

}  // namespace
}  // namespace vellumary
