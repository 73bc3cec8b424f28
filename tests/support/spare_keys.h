// Typing characters that the display's keymap lacks: xdotool would bind such a character to a
// scratch key for the moment of its press and unbind it at once, so a client that reads its
// events a little later looks the key up in the restored map and gets nothing. SpareKeys binds
// each missing character to a key of its own beforehand and frees those keys when it goes.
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

    [[nodiscard]] std::size_t bound() const { return keycodes_.size(); }

private:
    std::vector<int> keycodes_;
};

}  // namespace vellumary::test
