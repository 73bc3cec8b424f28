/*
 * Starts the built program as a child process and checks its exit code, its error output and what
 * it leaves on disk; the first-start rule alone is called directly. The child inherits environment
 * and umask, so the scoped changes have to be in place before run_process and last until it
 * returns. Tests that get as far as the data folder point XDG_CONFIG_HOME at a temporary folder,
 * which keeps the real user's files out of reach. Taking the display variables away makes a start
 * end by itself instead of opening a window.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "src/base/main.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

// Mistakes on the command line end with 2, which sets them apart from a failed start, which ends
// with 1.
TEST(Program, BadActionEndsWithExitCodeTwo) {
    const auto unknown = test::run_process({VELLUMARY_PROGRAM, "--action=bogus"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "Vellumary: unknown action \"bogus\": expected one of translate, improve, replace\n");

    // The option stands last, so there is no value left for it to take.
    const auto missing = test::run_process({VELLUMARY_PROGRAM, "--minimized", "--action"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "Vellumary: --action needs an action\n");
}

TEST(Program, AnUnusableDataFolderEndsWithTheWholeFatalText) {
    test::TempDir home;
    // A plain file in the place of the parent folder makes creating anything below it fail for
    // every user, root included, which withdrawn permissions would not.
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
    // Both variables have to go, since either one could still lead to a display.
    const test::ScopedEnv display("DISPLAY", std::nullopt);
    const test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
    EXPECT_EQ(run.exit_code, 1);
    // rfind from position 0 can match only at the very start, so this checks the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
}

// Either file alone is enough to make it a later start. The last check passes no former path, so
// there the current settings file decides by itself.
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

// A kill while the exit saved left its temporary behind; the next start removes it and nothing
// else. Under an open umask the log is still the user's alone, and so is a data file that an
// earlier program left open to others.
TEST(Program, AStartRemovesStaleTemporariesAndKeepsTheDataFilesPrivate) {
    // The child inherits this umask, so nothing is masked out of the modes it asks for. The 0600
    // and 0700 below must therefore come from the program itself.
    const test::ScopedUmask open_umask(0);
    // A process id that is certainly over: a child of this test, reaped.
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and the buffered output that the child copied from the test
    // process.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until it is reaped, an ended child remains a zombie whose process id still exists.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    test::TempDir home;
    const auto folder = home / "Vellumary";
    std::filesystem::create_directories(folder);
    // For process 4242 the names are settings.v2.json.4242.0.tmp, which must go, and
    // settings.v2.json.4242.tmp, which lacks the number after the process id and must stay.
    const auto stale = folder / fmt::format("settings.v2.json.{}.0.tmp", gone);
    const auto unlike = folder / fmt::format("settings.v2.json.{}.tmp", gone);
    test::write_file(stale, "{\"theme_variant\": \"Da");
    test::write_file(unlike, "not a temporary of the program's");
    test::write_file(folder / "history.v2.json", "[]");
    // Set explicitly, so that the file is open to others whatever mode write_file gave it.
    ASSERT_EQ(::chmod((folder / "history.v2.json").c_str(), 0666), 0);

    const test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    const test::ScopedEnv display("DISPLAY", std::nullopt);
    const test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
    // The start still fails for want of a display, yet the clean-up and the modes checked below
    // have to be done by then.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(unlike));
    EXPECT_EQ(test::mode_of(folder / "history.v2.json"), 0600u);
    EXPECT_EQ(test::mode_of(folder / "logs-v2"), 0700u);
    EXPECT_EQ(test::mode_of(folder / "logs-v2" / "Vellumary.log"), 0600u);
}

}  // namespace
}  // namespace vellumary
