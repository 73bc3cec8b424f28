// The libFuzzer entry of one target; the build names it with VELLUMARY_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vellumary::fuzz::Target* const target = vellumary::fuzz::find(VELLUMARY_FUZZ_TARGET);
    if (target == nullptr) vellumary::fuzz::broken("unknown target " VELLUMARY_FUZZ_TARGET);
    target->body({data, size});
    return 0;
}
