/*
 * Keeps one Sleeper for the whole process, built on first use, whose wait really blocks the
 * thread.
 */
#include "src/platform/sleeper.h"

#include <thread>

namespace vellumary {

namespace {

class ThreadSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Sleeper& thread_sleeper() {
    static ThreadSleeper sleeper;
    return sleeper;
}

}  // namespace vellumary
