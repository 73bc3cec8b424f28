// The process checks of the single-instance layer that need no second program.
#include "src/platform/single_instance.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace vellumary {
namespace {

// A temporary whose process runs this program is still being written; a process id that is over,
// or that another program took, writes nothing of this program's.
TEST(SingleInstance, OnlyALiveProcessOfTheSameProgramMayStillWrite) {
    const auto own = platform::own_program();
    ASSERT_TRUE(own);
    EXPECT_TRUE(platform::may_run_program(::getpid(), own));
    EXPECT_TRUE(platform::may_run_program(::getpid(), own->parent_path().parent_path() / "elsewhere" / own->filename()));
    EXPECT_FALSE(platform::may_run_program(::getpid(), std::filesystem::path("/usr/bin/another-program")));

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    EXPECT_FALSE(platform::may_run_program(gone, own));
}

}  // namespace
}  // namespace vellumary
