/*
 * Checks where the program looks for its data folder and how it creates it, using environment
 * variables and a temporary home. The fixture points HOME at that folder and unsets
 * XDG_CONFIG_HOME, and tests override either one in an inner scope. Finding a location and
 * creating it are separate steps: lookups give an empty optional when there is no usable base,
 * creation gives an error text.
 */
#include "core/base/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

class DataFolder : public testing::Test {
protected:
    test::TempDir home;
    // Members are built in the order they are declared, so home has to come first: its path is
    // read here.
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(DataFolder, FollowsXdgConfigHomeThenHome) {
    EXPECT_EQ(paths::data_folder(), home / ".config/Vellumary");
    EXPECT_EQ(settings::path(), home / ".config/Vellumary/settings.v2.json");
    {
        test::ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").string());
        EXPECT_EQ(paths::data_folder(), home / "cfg/Vellumary");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
        test::ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(paths::data_folder(), home / ".config/Vellumary");
    }
    EXPECT_FALSE(fs::exists(home / ".config/Vellumary")) << "asking for the folder must not create it";
}

TEST_F(DataFolder, NoLocationGivesNone) {
    // An unset HOME and a relative one count alike. As the fixture also unsets XDG_CONFIG_HOME, no
    // base is left for the lookups or for creation.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"relative"}}) {
        test::ScopedEnv no_home("HOME", value);
        EXPECT_FALSE(paths::data_folder());
        EXPECT_FALSE(settings::path());
        EXPECT_FALSE(paths::former_data_folder());
        EXPECT_FALSE(paths::existing_file(paths::former_data_folder(), "settings.json"));
        EXPECT_EQ(paths::create_data_folder().error(), paths::no_location_reason);
    }
}

TEST_F(DataFolder, CreatedPrivateWithItsParents) {
    const auto created = paths::create_data_folder();
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, home / ".config/Vellumary");
    struct stat info {};
    ASSERT_EQ(::stat(created->c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(paths::create_data_folder()) << "an existing folder is no failure";
}

TEST_F(DataFolder, AFileInTheWayIsReportedWithThePath) {
    fs::create_directories(home / ".config");
    test::write_file(home / ".config/Vellumary", "not a folder");
    const auto created = paths::create_data_folder();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Expected folder:\n" + (home / ".config/Vellumary").string());
}

TEST_F(DataFolder, FormerFolderQualifiedByAnyFormerFile) {
    const fs::path folder = home / ".config/Vellumary";
    fs::create_directories(folder);
    EXPECT_FALSE(paths::former_data_folder());
    test::write_file(folder / "settings.v2.json", "{}");
    EXPECT_FALSE(paths::former_data_folder()) << "the current file does not qualify it";
    // The name is that of a former file, but only something that resolves to a file counts, which
    // is why existing_file refuses it further down too.
    fs::create_directory(folder / "settings.json");
    EXPECT_FALSE(paths::former_data_folder()) << "a folder named like a former file does not qualify it";

    test::write_file(home / "target", "x");
    fs::create_symlink(home / "target", folder / "usage.json");
    EXPECT_EQ(paths::former_data_folder(), folder) << "a link to an existing file qualifies it";
    // The link is followed to decide whether a file exists, yet the path given back is that of the
    // link and not of its target.
    EXPECT_EQ(paths::existing_file(folder, "usage.json"), folder / "usage.json");
    EXPECT_FALSE(paths::existing_file(folder, "settings.json"));
    EXPECT_FALSE(paths::existing_file(std::nullopt, "usage.json"));

    fs::remove(home / "target");
    EXPECT_FALSE(paths::former_data_folder()) << "a dangling link does not qualify it";
    // The content does not matter: an empty file qualifies the folder, even with the dangling link
    // still beside it.
    test::write_file(folder / "secure.dat", "");
    EXPECT_EQ(paths::former_data_folder(), folder);
}

TEST(Paths, ProductFolderNeedsAnAbsoluteBase) {
    EXPECT_EQ(paths::product_folder(fs::path("/home/x/.config")), fs::path("/home/x/.config/Vellumary"));
    EXPECT_FALSE(paths::product_folder(fs::path("home/x")));
    EXPECT_FALSE(paths::product_folder(std::nullopt));
}

TEST(Paths, WindowsAbsoluteRule) {
    struct Case {
        std::string_view path;
        bool absolute;
    };
    // A drive needs a slash of either kind after the colon: "C:/Users" is absolute, but "C:folder"
    // depends on the drive's current folder. A single leading backslash names no drive, while two
    // of them begin a share or device path.
    for (const auto& [path, absolute] : {Case{R"(D:\Users\x\AppData\Roaming)", true}, Case{"C:/Users", true},
                                         Case{R"(\\server\share)", true}, Case{R"(\\.\pipe)", true},
                                         Case{R"(\\?\C:\x)", true}, Case{"C:folder", false},
                                         Case{R"(\Users)", false}, Case{"Users", false}, Case{"", false}}) {
        EXPECT_EQ(paths::is_windows_absolute(path), absolute) << path;
    }
}

}  // namespace
}  // namespace vellumary
