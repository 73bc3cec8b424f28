// The last steps of the frame logic: the window's close request and its saved geometry.
#include "src/app/app.h"

namespace vellumary {

// The close-to-tray turn and the geometry saving come here with the main window's work.
void App::end_of_frame(toolkit::Context& context) { (void)context; }

}  // namespace vellumary
