#include <gtest/gtest.h>

#include <regex>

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
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--minimized"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "Vellumary cannot start.\n\nThe user configuration folder, where the settings and the API keys are "
              "stored, cannot be found or created.\n\nExpected folder:\n" +
                  (home / "config" / "Vellumary").string() +
                  "\n\nCheck that this folder exists or can be created, that your user account may write to it, and "
                  "that the disk is not full or read-only. Then start Vellumary again.\n");
}

TEST(Program, StartWritesItsLineIntoTheLogAndTimingMarks) {
    test::TempDir home;
    const test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    const test::ScopedEnv timing("VELLUMARY_TIMING", "1");
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--minimized", "say \"hi\""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("^Vellumary timing: [0-9]+ ms: main\n"))) << run.err;
    EXPECT_NE(run.err.find(" ms: log\n"), std::string::npos);

    const auto log = test::read_file(home / "Vellumary" / "logs-v2" / "Vellumary.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^[-0-9: .]{23} ==== Vellumary 2\.1\.21 started on linux/x86_64, )"
                                                  R"(pid [0-9]+, args \["--minimized", "say \\"hi\\""\]\n)")))
        << log;
    // The marks before the log was open reach only standard error.
    EXPECT_EQ(log.find("ms: main"), std::string::npos);
    EXPECT_EQ(log.find("ms: data folder"), std::string::npos);
    EXPECT_NE(log.find(" NOTE  "), std::string::npos);
    EXPECT_NE(log.find(" ms: log\n"), std::string::npos);
}

}  // namespace
}  // namespace vellumary
