// Reading the CLIPBOARD selection over a connection of its own: a conversion request, the
// owner's answer, and INCR transfers for large data.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "src/platform/linux/x11.h"

namespace vellumary::x11 {

class SelectionReader {
public:
    // How long the owner may take to answer, and to hand over each piece of an INCR transfer.
    static constexpr std::chrono::milliseconds answer_timeout{1000};
    // Larger data is refused rather than read without bound.
    static constexpr std::size_t max_bytes = 64 * 1024 * 1024;

    enum class Outcome : uint8_t { Ok, NotAvailable, Failed };
    struct Result {
        Outcome status = Outcome::Failed;
        std::string bytes;
        std::string error;  // for Failed
    };

    // nullptr when the display cannot be opened.
    [[nodiscard]] static std::unique_ptr<SelectionReader> open();

    // Asks the clipboard's owner for the target (an atom name such as "UTF8_STRING").
    [[nodiscard]] Result convert(const char* target);

    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

private:
    SelectionReader(DisplayPtr display, Window window);
    [[nodiscard]] Result read_incr(Atom wanted, std::chrono::steady_clock::time_point deadline);

    DisplayPtr display_;
    Window window_;
    Atom clipboard_;
    Atom property_;
    Atom incr_;
};

}  // namespace vellumary::x11
