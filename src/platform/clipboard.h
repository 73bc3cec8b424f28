// The system clipboard: the shared handle (text read, write and clear under one process-wide
// lock) and the ClipboardReader of pastes into the source pane (file lists, text or images).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/color_image.h"
#include "src/platform/sleeper.h"

namespace vellumary::clipboard {

// The clipboard's text; none when there is none or it cannot be read.
[[nodiscard]] std::optional<std::string> read_text();

// Makes the program the clipboard's owner with this text; true once the system confirms it.
[[nodiscard]] bool write_text(std::string_view text);

// Empties the clipboard: up to three attempts, 60 ms apart (the lock is not held while waiting).
[[nodiscard]] bool clear(Sleeper& sleeper = thread_sleeper());

inline constexpr int clear_attempts = 3;
inline constexpr std::chrono::milliseconds clear_pause{60};

// The retry rule of clear, over any single attempt.
[[nodiscard]] bool clear_with_retries(const std::function<bool()>& attempt, Sleeper& sleeper);

}  // namespace vellumary::clipboard

namespace vellumary {

struct ClipboardContent {
    struct Text {
        std::string text;
    };
    struct Image {
        std::shared_ptr<const ColorImage> image;
    };
    struct Nothing {};
    std::variant<Text, Image, Nothing> value;
};

// The paste reader lent to the clipboard worker; it has a connection of its own and does not
// take the shared clipboard lock.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // The files of a copied file list, in clipboard order; empty when there is none, or when any
    // one entry is not a local file.
    [[nodiscard]] virtual std::vector<std::filesystem::path> read_files() = 0;
    [[nodiscard]] virtual ClipboardContent read_content() = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardReader> make_clipboard_reader();

}  // namespace vellumary
