// The C heap under the program's allocator: handing the room of freed blocks back to the system.
#pragma once

#include <cstdint>

namespace vellumary {

// Returns the free pages of every malloc arena to the system, so that a large piece of work
// (a long answer's layouts) once dropped no longer counts in the resident memory.
void give_back_free_heap() noexcept;

// Blocks of 128 KB or more get pages of their own, handed back as soon as they are freed: the
// passing copies of a large paste or answer, and the lists that grow with it, do not stay in the
// resident memory after it, nor leave holes in the heap that its small blocks keep from going.
void keep_large_blocks_apart() noexcept;

// Hands the free heap back once the live bytes fell well below the most they reached since it was
// last handed back: a paste, an answer or a document let go of what it held, in one frame or over
// several, in whichever thread's arena.
class FreedHeapWatch {
public:
    // Bytes below the highest that call for giving the heap back.
    static constexpr std::uint64_t give_back_after = 4 * 1024 * 1024;

    // With the most bytes live at once since the last frame and those live now; true when the
    // heap was given back.
    bool after_frame(std::uint64_t live, std::uint64_t highest) noexcept;

private:
    std::uint64_t highest_ = 0;
};

}  // namespace vellumary
