// Keys for characters the private display's keyboard lacks, so that xdotool types them as a user
// of such a keyboard would, without remapping a key just before each press.
#pragma once

#include <string_view>
#include <vector>

namespace vellumary::test {

// Gives each character of the text that no key yields a key code of its own for its lifetime,
// taken from the highest codes (unused ones or media keys); their keys come back when it goes.
class ExtraKeys {
public:
    explicit ExtraKeys(std::string_view utf8);
    ~ExtraKeys();
    ExtraKeys(const ExtraKeys&) = delete;
    ExtraKeys& operator=(const ExtraKeys&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

private:
    struct Taken {
        int code;
        std::vector<unsigned long> keysyms;
    };
    std::vector<Taken> taken_;
    bool ok_ = false;
};

}  // namespace vellumary::test
