/*
 * Captures the selection by sending the copy chord and polling the clipboard until text appears.
 * The clipboard's earlier text is saved first; a failed capture writes it back here, while a
 * successful one hands it to the caller, who returns it through restore_clipboard.
 */
#include "src/platform/selection.h"

#include "core/base/unicode.h"

namespace vellumary {

namespace {

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// Only Unavailable carries its reason over; a refused event becomes CopyFailed.
CaptureError from_keys_error(const keys::KeysError& error) {
    switch (error.kind) {
        case keys::KeysError::Kind::Unavailable: return {CaptureError::Kind::KeysUnavailable, error.reason};
        case keys::KeysError::Kind::KeyUnmapped: return {CaptureError::Kind::KeyUnmapped, {}};
        case keys::KeysError::Kind::EventRefused: break;
    }
    return {CaptureError::Kind::CopyFailed, {}};
}

}  // namespace

bool selection::write_with_retries(ReplacePlatform& platform, const std::string& text) {
    for (int attempt = 1; attempt <= restore_attempts; ++attempt) {
        if (platform.clipboard.write_text(text)) return true;
        // No pause follows the last attempt, so three failures sleep 120 ms in total.
        if (attempt < restore_attempts) platform.sleeper.sleep(restore_pause);
    }
    return false;
}

std::expected<CapturedSelection, CaptureError> PlatformSelection::capture() {
    if (platform_.own_window_in_front()) return std::unexpected(CaptureError{CaptureError::Kind::OwnWindow, {}});
    if (auto direct = platform_.clipboard.read_selection(); direct && !is_blank(*direct)) {
        return CapturedSelection{std::move(*direct), std::nullopt};
    }

    std::optional<std::string> saved = platform_.clipboard.read_text();
    // Empty text counts as none: there is nothing to clear now or give back later.
    if (saved && saved->empty()) saved.reset();
    // Old text left in place would be taken for the copied selection by the first poll.
    if (saved && !platform_.clipboard.clear()) {
        return std::unexpected(CaptureError{CaptureError::Kind::ClipboardNotCleared, {}});
    }
    const auto give_back = [&] {
        if (saved) (void)platform_.clipboard.write_text(*saved);
    };

    if (auto sent = platform_.keys.send_copy(platform_.sleeper); !sent) {
        give_back();
        return std::unexpected(from_keys_error(sent.error()));
    }
    // Sleeps before each read, as the other program needs time to answer; 12 polls of 50 ms wait
    // 600 ms at most. Blank text does not end the wait.
    for (int poll = 0; poll < selection::copy_polls; ++poll) {
        platform_.sleeper.sleep(selection::copy_poll);
        if (auto copied = platform_.clipboard.read_text(); copied && !is_blank(*copied)) {
            return CapturedSelection{std::move(*copied), std::move(saved)};
        }
    }
    give_back();
    return std::unexpected(CaptureError{CaptureError::Kind::NothingCopied, {}});
}

}  // namespace vellumary
