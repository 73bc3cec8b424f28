// Keeps the program's memory, where API keys live while requests are made, out of core dumps and
// away from other processes of the same user that would read it.
#pragma once

namespace vellumary::platform {

// No core file (core size limit 0) and no dump nor debugger attach by another process of the user
// (not dumpable). Failures are ignored: the program runs the same without.
void keep_memory_private();

}  // namespace vellumary::platform
