// The shared widgets: palettes, colour arithmetic, painters, the font coverage filter, text
// helpers and every control the panes and views draw.
#pragma once
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/caption.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/coverage.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/logo.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/segmented.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/display/widgets/toggles.h"
#include "src/display/widgets/voice_button.h"
