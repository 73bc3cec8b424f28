#include "src/platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

TEST(Open, OnlyWebAddressesAndAbsolutePathsAreOpened) {
    struct Case {
        std::string_view target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/keys", true},
        {"HTTP://example.com", true},
        {"https://example.com/Grüße/𝄞", true},
        {"/home/user/translation.txt", true},
        {"", false},
        {"--help", false},
        {"-https://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-settings:easeofaccess", false},
        {"relative/path.txt", false},
        {"https://", false},
        {"https:///path", false},
        {"https://example.com/a b", false},
        {"https://example.com/\nx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::check_open_target(c.target).has_value(), c.allowed) << c.target;
}

TEST(Open, ARefusedTargetIsLoggedAndNothingStarts) {
    const test::CapturedLog log;
    platform::open("--version");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"the link was not opened (a target that would read as an option)"});
}

TEST(Open, TheTargetReachesTheOpenerAsOneArgumentUnchanged) {
    test::TempDir dir;
    const auto opener = dir / "xdg-open";
    test::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + (dir / "seen").string() + "'\n");
    ::chmod(opener.c_str(), 0700);
    test::ScopedEnv path("PATH", dir.path().string());
    platform::shell_open("https://example.com/?q=a b;$(id)&x=𝄞");
    EXPECT_EQ(test::read_file(dir / "seen"), "1|https://example.com/?q=a b;$(id)&x=𝄞|");
}

TEST(Open, TwoQuickRequestsOpenBothTargetsOnThreadsOfTheirOwn) {
    test::TempDir dir;
    const auto opener = dir / "xdg-open";
    // Each target leaves a file named after its last path segment, whole once it exists.
    const std::string folder = "'" + dir.path().string() + "/'";
    test::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > " + folder + "\"$$.tmp\" && /bin/mv " + folder + "\"$$.tmp\" " +
                                 folder + "\"${1##*/}\"\n");
    ::chmod(opener.c_str(), 0700);
    test::ScopedEnv path("PATH", dir.path().string());
    platform::open("https://example.com/first");
    platform::open("https://example.com/zweite-𝄞");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!std::filesystem::exists(dir / "first") || !std::filesystem::exists(dir / "zweite-𝄞")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(test::read_file(dir / "first"), "https://example.com/first");
    EXPECT_EQ(test::read_file(dir / "zweite-𝄞"), "https://example.com/zweite-𝄞");
    // The openers' threads reap their children a little after the files appear; no child may
    // outlive the test, for the tests after it count the process's children.
    while (!test::child_processes().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(test::child_processes().empty());
}

}  // namespace
}  // namespace vellumary
