// The program's own CLIPBOARD owner: a thread with its own connection that holds the text the
// program put on the clipboard and serves it to other clients (TARGETS, UTF-8 text, INCR).
#pragma once

#include <string>

namespace vellumary::x11 {

class ClipboardOwner {
public:
    // Texts larger than this go out in pieces (INCR).
    static constexpr std::size_t max_piece = 256 * 1024;

    // The process's owner, started on first use.
    [[nodiscard]] static ClipboardOwner& instance();

    // Takes the clipboard with this text; true once the server names this program its owner.
    [[nodiscard]] bool set_text(std::string text);
    // Leaves the clipboard without an owner; true once the server confirms it.
    [[nodiscard]] bool clear();

    virtual ~ClipboardOwner() = default;

protected:
    ClipboardOwner() = default;
    virtual bool run(bool set, std::string text) = 0;
};

}  // namespace vellumary::x11
