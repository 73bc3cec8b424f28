#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/files.h"
#include "support/pipe_guard.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

struct FailingFlush : files::FileSystemCalls {
    std::expected<void, IoError> flush(int) override { return std::unexpected(IoError::from_errno(EIO)); }
};

class KeepCopy : public testing::Test {
protected:
    void SetUp() override { test::write_file(file, "{\"hotkey\": \"F3\""); }

    // A fixed instant and its stamp in local time.
    const std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1717243509);
    [[nodiscard]] std::string stamp() const {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
        return text;
    }
    [[nodiscard]] size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    test::TempDir dir;
    fs::path file = dir / "settings.v2.json";
};

TEST_F(KeepCopy, NamesCopiesByStampThenNumber) {
    const std::string base = "settings.v2.json.bak-" + stamp();
    auto first = files::keep_copy(file, now);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(*first, dir / base);
    EXPECT_EQ(test::read_file(*first), test::read_file(file));
    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(files::keep_copy(file, now), dir / (base + "-1"));
    EXPECT_EQ(files::keep_copy(file, now), dir / (base + "-2"));
}

TEST_F(KeepCopy, GivesUpAfterOneHundredNames) {
    const std::string base = "settings.v2.json.bak-" + stamp();
    test::write_file(dir / base, "");
    for (int n = 1; n < files::max_kept_copies - 1; ++n) test::write_file(dir / fmt::format("{}-{}", base, n), "");
    EXPECT_EQ(files::keep_copy(file, now), dir / (base + "-99"));
    auto none = files::keep_copy(file, now);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "no free backup name");
}

TEST_F(KeepCopy, FailuresLeaveNoCopy) {
    const size_t before = entries();
    FailingFlush failing;
    auto flushed = files::keep_copy(file, now, failing);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().code, EIO);

    auto missing = files::keep_copy(dir / "absent.json", now);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

    fs::create_directory(dir / "folder.json");
    auto folder = files::keep_copy(dir / "folder.json", now);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR);

    EXPECT_EQ(files::keep_copy(dir.path() / "", now).error().text, "no file name");
    EXPECT_EQ(entries(), before + 1);  // only the folder made above
}

// What may stand in a data file's place: a pipe or a device is refused at once (never waited on,
// never read to its endless end); a link to a regular file reads like the file.
TEST(ReadFile, OnlyRegularFilesAreReadAndAnythingElseIsRefusedAtOnce) {
    test::TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_TRUE(test::make_fifo(fifo));
    fs::create_symlink(fifo, dir / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir / "link-to-zero");
    fs::create_symlink("/dev/null", dir / "link-to-null");
    // A pipe first: a read that blocks on it is let go, and the failed check stops the test before
    // the endless device.
    for (const char* name : {"fifo", "link-to-fifo", "link-to-zero", "link-to-null"}) {
        SCOPED_TRACE(name);
        std::expected<std::string, IoError> read;
        ASSERT_TRUE(test::ends_without_waiting_on(fifo, [&] { read = files::read_file(dir / name); }));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text, "not a regular file");
        EXPECT_EQ(read.error().kind, IoErrorKind::Other);
        std::expected<fs::path, IoError> copy;
        ASSERT_TRUE(test::ends_without_waiting_on(fifo, [&] { copy = files::keep_copy(dir / name); }));
        ASSERT_FALSE(copy.has_value());
        EXPECT_EQ(copy.error().text, "not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));

    test::write_file(dir / "file", "content");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    EXPECT_EQ(files::read_file(dir / "link-to-file"), "content");
    EXPECT_TRUE(files::keep_copy(dir / "link-to-file").has_value());
}

// The failure text of a read, or "read" when it succeeded.
std::string refusal(const fs::path& path, uint64_t max_bytes = files::max_data_file_bytes) {
    auto read = files::read_file(path, max_bytes);
    return read ? "read" : read.error().text;
}

TEST(ReadFile, AFileOverTheCapIsRefused) {
    test::TempDir dir;
    test::write_file(dir / "eleven", "01234567890");
    EXPECT_EQ(files::read_file(dir / "eleven", 11), "01234567890");
    EXPECT_EQ(refusal(dir / "eleven", 10), "file larger than 10 bytes");

    // A sparse file just over the default cap is refused by its size, before a byte is read.
    const fs::path sparse = dir / "sparse";
    test::write_file(sparse, "");
    fs::resize_file(sparse, files::max_data_file_bytes + 1);
    EXPECT_EQ(refusal(sparse), fmt::format("file larger than {} bytes", files::max_data_file_bytes));

    // A file that reports no size (as the system's own files do) is still held to the cap as it is read.
    fs::create_symlink("/proc/self/status", dir / "grows");
    EXPECT_EQ(refusal(dir / "grows", 16), "file larger than 16 bytes");
    EXPECT_EQ(refusal(dir / "grows"), "read");
}

TEST(ReadFile, AFileThatToldNoSizeIsReadWhole) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(files::read_file("/proc/self/cmdline"), expected);
}

TEST(ReadFile, ReadsWholeFilesAndNamesFailures) {
    test::TempDir dir;
    // Marked bytes, so that a piece read into the wrong place shows.
    std::string big(200 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    test::write_file(dir / "big", big);
    EXPECT_EQ(files::read_file(dir / "big"), big);
    EXPECT_EQ(files::read_file(dir / "big", big.size()), big);
    EXPECT_EQ(refusal(dir / "big", big.size() - 1), fmt::format("file larger than {} bytes", big.size() - 1));
    test::write_file(dir / "empty", "");
    EXPECT_EQ(files::read_file(dir / "empty", 10), "");
    EXPECT_EQ(files::read_file(dir / "missing").error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(files::read_file(dir.path()).error().code, EISDIR);
}

}  // namespace
}  // namespace vellumary
