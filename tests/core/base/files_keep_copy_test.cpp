#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>

#include "core/base/files.h"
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

TEST(ReadFile, ReadsWholeFilesAndNamesFailures) {
    test::TempDir dir;
    const std::string big(200 * 1024, 'x');
    test::write_file(dir / "big", big);
    EXPECT_EQ(files::read_file(dir / "big"), big);
    EXPECT_EQ(files::read_file(dir / "missing").error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(files::read_file(dir.path()).error().code, EISDIR);
}

}  // namespace
}  // namespace vellumary
