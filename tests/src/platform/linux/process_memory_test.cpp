#include "src/platform/process_memory.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumary::platform {
namespace {

// In a child of the test, which keeps its own limits: afterwards the process may neither leave a
// core file nor be dumped, whatever it was allowed before.
TEST(ProcessMemory, AfterwardsNoCoreAndNoDumpIsAllowed) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit open_limit{RLIM_INFINITY, RLIM_INFINITY};
        (void)setrlimit(RLIMIT_CORE, &open_limit);
        (void)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        keep_memory_private();
        rlimit core{};
        const bool no_core = getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        const bool not_dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        _exit((no_core ? 0 : 1) | (not_dumpable ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a core file is still allowed";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the process is still dumpable";
}

}  // namespace
}  // namespace vellumary::platform
