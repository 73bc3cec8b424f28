/*
 * Zeroes memory through explicit_bzero, which the compiler may not optimise away.
 */
#include "core/base/secret_string.h"

#include <cstring>

namespace vellumary {

void wipe_bytes(void* pointer, std::size_t bytes) noexcept {
    if (pointer != nullptr && bytes > 0) explicit_bzero(pointer, bytes);
}

}  // namespace vellumary
