// The settled token usage of one call or one job, as the engine records and shows it: the
// usage meter's record. (The provider's raw counts, each possibly missing, are the TokenUsage
// of core/providers.)
#pragma once

#include "core/usage/meter.h"

namespace vellumary::engine {

using TokenUsage = MeteredUsage;

}  // namespace vellumary::engine
