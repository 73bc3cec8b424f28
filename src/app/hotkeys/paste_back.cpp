/*
 * Puts a translation on the clipboard, sends the paste chord and then restores the user's earlier
 * text. PlatformPaste::paste refuses the program's own window and picks the text to give back;
 * paste_text then writes, waits, checks, pastes, waits again and restores. Clipboard texts are
 * compared with CR LF and LF taken as equal, so converted line ends do not look like a foreign
 * change.
 */
#include "src/app/hotkeys/paste_back.h"

#include "src/platform/selection.h"

namespace vellumary {

namespace {

std::string without_crlf(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops only the CR directly before an LF; the LF itself is added on the next round. So
        // "a\r\r\nb" becomes "a\r\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result.push_back(text[i]);
    }
    return result;
}

bool holds(const std::optional<std::string>& clipboard, const std::string& text) {
    return clipboard && app::eq_ignoring_crlf(*clipboard, text);
}

PasteError from_keys_error(const keys::KeysError& error) {
    switch (error.kind) {
        case keys::KeysError::Kind::Unavailable: return {PasteError::Kind::KeysUnavailable, error.reason};
        case keys::KeysError::Kind::KeyUnmapped: return {PasteError::Kind::KeyUnmapped, {}};
        case keys::KeysError::Kind::EventRefused: break;
    }
    return {PasteError::Kind::PasteFailed, {}};
}

}  // namespace

bool app::eq_ignoring_crlf(std::string_view a, std::string_view b) { return without_crlf(a) == without_crlf(b); }

PasteResult app::paste_text(ReplacePlatform& platform, const std::string& translation,
                            std::string_view copied_selection, const std::optional<std::string>& give_back) {
    // The user's text comes back on every road, unless somebody else has put new text on the
    // clipboard meanwhile: that change is theirs and is left alone.
    const auto give_back_unless_changed = [&] {
        if (!give_back) return;
        const auto now = platform.clipboard.read_text();
        // An unreadable or empty clipboard counts as ours, since no foreign text is seen that the
        // write would overwrite.
        const bool ours = !now || now->empty() || app::eq_ignoring_crlf(*now, translation) ||
                          app::eq_ignoring_crlf(*now, copied_selection);
        if (ours) (void)selection::write_with_retries(platform, *give_back);
    };
    if (!selection::write_with_retries(platform, translation)) {
        give_back_unless_changed();
        return std::unexpected(PasteError{PasteError::Kind::ClipboardNotSet, {}});
    }
    platform.sleeper.sleep(settle_pause);
    if (!holds(platform.clipboard.read_text(), translation)) {
        give_back_unless_changed();
        return std::unexpected(PasteError{PasteError::Kind::ClipboardNotSet, {}});
    }
    const auto sent = platform.keys.send_paste(platform.sleeper);
    // The program in front reads the clipboard only when it handles the chord, so restoring at
    // once could make it paste the old text.
    if (sent) platform.sleeper.sleep(paste_pause);
    // After the chord only the translation itself counts as unchanged.
    if (give_back && holds(platform.clipboard.read_text(), translation)) {
        (void)selection::write_with_retries(platform, *give_back);
    }
    if (!sent) return std::unexpected(from_keys_error(sent.error()));
    return {};
}

PasteResult PlatformPaste::paste(const std::string& translation, const std::string& copied_selection,
                                 const std::optional<std::string>& previous_clipboard) {
    // Leaves before the clipboard is touched; the caller gives the user's text back in this case.
    if (platform_.own_window_in_front()) return std::unexpected(PasteError{PasteError::Kind::OwnWindow, {}});
    const auto current = platform_.clipboard.read_text();
    std::optional<std::string> give_back = previous_clipboard;
    // Text newer than the copied selection takes precedence: with A saved, B copied and C there
    // now, C is given back; if B is still there, A is.
    if (current && !current->empty() && !app::eq_ignoring_crlf(*current, copied_selection)) give_back = current;
    return app::paste_text(platform_, translation, copied_selection, give_back);
}

bool PlatformPaste::restore_clipboard(const std::string& text) { return selection::write_with_retries(platform_, text); }

}  // namespace vellumary
