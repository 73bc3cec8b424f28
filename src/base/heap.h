// The C heap under the program's allocator: handing the room of freed blocks back to the system.
#pragma once

namespace vellumary {

// Returns the free pages of every malloc arena to the system, so that a large piece of work
// (a long answer's layouts) once dropped no longer counts in the resident memory.
void give_back_free_heap() noexcept;

}  // namespace vellumary
