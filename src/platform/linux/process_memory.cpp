#include "src/platform/process_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vellumary::platform {

void keep_memory_private() {
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    // Also covers a core handler that ignores the limit (a pipe in core_pattern).
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace vellumary::platform
