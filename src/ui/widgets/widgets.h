// The shared widgets' foundation: palettes, colour arithmetic, painters and the font coverage filter.
#pragma once
#include "src/ui/widgets/colour.h"
#include "src/ui/widgets/coverage.h"
#include "src/ui/widgets/painters.h"
#include "src/ui/widgets/palette.h"
