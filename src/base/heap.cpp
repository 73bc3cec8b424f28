#include "src/base/heap.h"

#include <malloc.h>

namespace vellumary {

void give_back_free_heap() noexcept { (void)malloc_trim(0); }

}  // namespace vellumary
