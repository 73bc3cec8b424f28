// The two cards' contents of the main screen: the source pane with its buttons row, and the
// result pane with its text and status line.
#pragma once

#include "src/screens/main_window_result.h"
#include "src/screens/main_window_source.h"
