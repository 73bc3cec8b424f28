// Fatal signals (a bad memory access, an illegal instruction, an arithmetic fault) are written to
// the log as a panic line with a backtrace before the signal takes its former course. The handler
// uses only async-signal-safe calls: no lock, no allocation, no stdio.
#pragma once

namespace vellumary::fatal_signals {

// Installs the handlers once; later calls do nothing.
void install();

// The descriptor the handler writes to, or -1 for none.
void set_log_fd(int fd);

}  // namespace vellumary::fatal_signals
