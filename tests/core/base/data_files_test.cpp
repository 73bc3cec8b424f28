/*
 * Checks the housekeeping of the data folder against real files in temporary folders: which file
 * names count as a process's temporaries, which of those are removed, and which files have their
 * permissions narrowed. Files that must be touched stand beside near misses that must not, and the
 * links point into a second folder so that a change made through one would show there.
 */
#include "core/base/data_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

using test::mode_of;

// The mode is set by chmod after the write because chmod, unlike file creation, is not narrowed by
// the umask.
void write_with_mode(const fs::path& path, mode_t mode) {
    test::write_file(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(DataFiles, OnlyTheExactTemporaryPatternNamesTheProcessThatWroteIt) {
    struct Case {
        std::string_view file_name;
        std::optional<int> owner;
    };
    // The accepted form is the data file's name, a positive process id, a sequence number and
    // .tmp, with nothing after it. Ids of 0 and -4 are refused, and so is 99999999999, which does
    // not fit a 32-bit int.
    for (const Case& c : {Case{"settings.v2.json.4812.0.tmp", 4812}, Case{"settings.v2.json.7.123456.tmp", 7},
                          Case{"settings.v2.json.tmp", std::nullopt}, Case{"settings.v2.json.4812.tmp", std::nullopt},
                          Case{"settings.v2.json.48a2.0.tmp", std::nullopt}, Case{"settings.v2.json..0.tmp", std::nullopt},
                          Case{"settings.v2.json.4812..tmp", std::nullopt}, Case{"settings.v2.json.0.1.tmp", std::nullopt},
                          Case{"settings.v2.json.-4.1.tmp", std::nullopt}, Case{"settings.v2.json.4812.0.tmp~", std::nullopt},
                          Case{"settings.v2.json.4812.0.1.tmp", std::nullopt}, Case{"settings.v2.jsonx.4812.0.tmp", std::nullopt},
                          Case{"settings.v2.json.99999999999.0.tmp", std::nullopt},
                          Case{"settings.v2.json.bak-20250314-092653", std::nullopt}}) {
        EXPECT_EQ(data_files::temporary_owner(c.file_name, "settings.v2.json"), c.owner) << c.file_name;
    }
}

TEST(DataFiles, AStartRemovesOnlyStaleTemporariesOfThisUsersDataFiles) {
    test::TempDir folder;
    test::TempDir outside;
    const std::vector<std::string> stale = {"settings.v2.json.111.0.tmp", "history.v2.json.111.3.tmp",
                                            "usage.v2.json.111.2.tmp", "listed_prices.v2.json.111.1.tmp",
                                            "instance.action.111.9.tmp"};
    for (const auto& name : stale) test::write_file(folder / name, "{}");
    // Apart from the first, these differ from a stale temporary by name alone: no suffix, one
    // number instead of two, another ending, or a beginning that is not a known data file's.
    const std::vector<std::string> kept = {"usage.v2.json.222.0.tmp",  // its process still writes
                                           "settings.v2.json", "settings.v2.json.111.tmp", "notes.txt.111.0.tmp",
                                           "settings.v2.json.bak-20250314-092653", "cache.v2.111.0.tmp"};
    for (const auto& name : kept) test::write_file(folder / name, "{}");
    test::write_file(outside / "target", "mine");
    // The link and the folder below carry names that would count as stale, so only their kind can
    // keep them.
    fs::create_symlink(outside / "target", folder / "history.v2.json.111.5.tmp");
    fs::create_directory(folder / "settings.v2.json.111.6.tmp");
    // Giving a file to another user takes root's rights, so this part runs only under root.
    const bool other_user = ::geteuid() == 0;
    if (other_user) {
        test::write_file(folder / "history.v2.json.111.7.tmp", "{}");
        ASSERT_EQ(::chown((folder / "history.v2.json.111.7.tmp").c_str(), 65534, 65534), 0);
    }

    // The callback decides which process ids are running: 111 has ended and 222 has not, whatever
    // runs on the machine.
    data_files::remove_stale_temporaries(folder.path(), [](int pid) { return pid == 222; });
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_symlink(folder / "history.v2.json.111.5.tmp"));
    EXPECT_EQ(test::read_file(outside / "target"), "mine");
    EXPECT_TRUE(fs::is_directory(folder / "settings.v2.json.111.6.tmp"));
    if (other_user) {
        EXPECT_TRUE(fs::exists(folder / "history.v2.json.111.7.tmp"));
    }
}

TEST(DataFiles, DataFilesThatOthersCouldReadBecomeTheUsersAlone) {
    test::TempDir folder;
    test::TempDir outside;
    write_with_mode(folder / "history.v2.json", 0666);
    write_with_mode(folder / "settings.v2.json", 0644);
    write_with_mode(folder / "instance.lock", 0660);
    // Already without group and other bits, so a pass that set 0600 on everything would show here
    // as an added write bit.
    write_with_mode(folder / "usage.v2.json", 0400);
    write_with_mode(folder / "notes.txt", 0644);
    write_with_mode(outside / "prices", 0644);
    // The link bears a data file's name; a chmod through it would turn the 0644 of the file
    // outside into 0600.
    fs::create_symlink(outside / "prices", folder / "listed_prices.v2.json");

    data_files::make_private(folder.path());
    EXPECT_EQ(mode_of(folder / "history.v2.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "settings.v2.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "instance.lock"), 0600u);
    EXPECT_EQ(mode_of(folder / "usage.v2.json"), 0400u);  // already closed to others
    EXPECT_EQ(mode_of(folder / "notes.txt"), 0644u);      // none of the program's
    EXPECT_EQ(mode_of(outside / "prices"), 0644u);        // a link is not followed
}

}  // namespace
}  // namespace vellumary
