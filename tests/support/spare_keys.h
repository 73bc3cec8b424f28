// Typing characters that the display's keymap lacks: xdotool would bind such a character to a
// scratch key for the moment of its press and unbind it at once, so a client that reads its
// events a little later looks the key up in the restored map and gets nothing. SpareKeys binds
// each missing character to a key of its own beforehand and gives those keys back when it goes.
#pragma once

#include <string_view>
#include <vector>

namespace vellumary::test {

class SpareKeys {
public:
    // The characters of a UTF-8 text; those the keymap already holds are left alone.
    explicit SpareKeys(std::string_view text);
    ~SpareKeys();
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    [[nodiscard]] std::size_t bound() const { return per_keycode_ == 0 ? 0 : before_.size() / static_cast<std::size_t>(per_keycode_); }
    // Whether every missing character got a key.
    [[nodiscard]] bool complete() const { return complete_; }

private:
    int first_keycode_ = 0;
    int per_keycode_ = 0;
    std::vector<unsigned long> before_;  // the lent keys' symbols, put back at the end
    bool complete_ = false;
};

}  // namespace vellumary::test
