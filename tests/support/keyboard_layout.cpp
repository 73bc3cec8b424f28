/*
 * Runs setxkbmap for the asked layout; the destructor sets "us", whatever was active before.
 */
#include "support/keyboard_layout.h"

#include "support/process.h"

namespace vellumary::test {

KeyboardLayout::KeyboardLayout(const std::string& layout)
    : active_(run_process({"setxkbmap", layout}).exit_code == 0) {}

KeyboardLayout::~KeyboardLayout() { (void)run_process({"setxkbmap", "us"}); }

}  // namespace vellumary::test
