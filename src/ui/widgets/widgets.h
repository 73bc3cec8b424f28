// The shared widgets: palettes, colour arithmetic, painters, the font coverage filter, text
// helpers and every control the panes and views draw.
#pragma once
#include "src/ui/widgets/buttons.h"
#include "src/ui/widgets/caption.h"
#include "src/ui/widgets/colour.h"
#include "src/ui/widgets/coverage.h"
#include "src/ui/widgets/dropdown.h"
#include "src/ui/widgets/logo.h"
#include "src/ui/widgets/painters.h"
#include "src/ui/widgets/palette.h"
#include "src/ui/widgets/text_field.h"
#include "src/ui/widgets/text_layout.h"
#include "src/ui/widgets/toggles.h"
#include "src/ui/widgets/voice_button.h"
