#include <gtest/gtest.h>

#include "src/base/main.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

TEST(Program, BadActionEndsWithExitCodeTwo) {
    const auto unknown = test::run_process({VELLUMARY_PROGRAM, "--action=bogus"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "Vellumary: unknown action \"bogus\": expected one of translate, improve, replace\n");

    const auto missing = test::run_process({VELLUMARY_PROGRAM, "--minimized", "--action"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "Vellumary: --action needs an action\n");
}

TEST(Program, AnUnusableDataFolderEndsWithTheWholeFatalText) {
    test::TempDir home;
    test::write_file(home / "config", "a file where the folder's parent should be");
    const test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    // Without a display the error box returns at once instead of waiting for a click.
    const test::ScopedEnv display("DISPLAY", std::nullopt);
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--minimized"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "Vellumary cannot start.\n\nThe user configuration folder, where the settings and the API keys are "
              "stored, cannot be found or created.\n\nExpected folder:\n" +
                  (home / "config" / "Vellumary").string() +
                  "\n\nCheck that this folder exists or can be created, that your user account may write to it, and "
                  "that the disk is not full or read-only. Then start Vellumary again.\n");
}

TEST(Program, WithoutADisplayTheWindowCannotRun) {
    test::TempDir home;
    const test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    const test::ScopedEnv display("DISPLAY", std::nullopt);
    const test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
}

TEST(Program, AFirstStartNeedsNeitherTheSettingsFileNorAFormerOne) {
    test::TempDir folder;
    const auto settings = folder / "settings.v2.json";
    const auto former = folder / "settings.json";
    EXPECT_TRUE(main::is_first_start(settings, std::nullopt));
    EXPECT_TRUE(main::is_first_start(settings, former));
    test::write_file(former, "{}");
    EXPECT_FALSE(main::is_first_start(settings, former));
    test::write_file(settings, "{}");
    EXPECT_FALSE(main::is_first_start(settings, std::nullopt));
}

}  // namespace
}  // namespace vellumary
