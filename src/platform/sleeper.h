// Every wait of the desktop services goes through a Sleeper, so that tests can substitute the clock.
#pragma once

#include <chrono>

namespace vellumary {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// Suspends the calling thread; stateless, shared by every caller.
[[nodiscard]] Sleeper& thread_sleeper();

}  // namespace vellumary
