// Global hot keys reach their grab only while some window holds the keyboard focus: a closed
// window leaves the display with none, so tests that press hot keys give it to the root first.
#pragma once

namespace vellumary::test {

void focus_root_window();

}  // namespace vellumary::test
