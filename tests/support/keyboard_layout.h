// The display's keyboard layout switched for a test (setxkbmap) and set back to US English when
// the test is done, so that the tests after it type on the layout they expect.
#pragma once

#include <string>

namespace vellumary::test {

class KeyboardLayout {
public:
    // "ru", "gr", "pl", "de": a layout of the X keyboard configuration; `active` says whether it took.
    explicit KeyboardLayout(const std::string& layout);
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    [[nodiscard]] bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace vellumary::test
