// The paste side of the in-place replacement: the translation onto the clipboard, the paste
// chord into the program in front, and the user's clipboard text given back.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/replace_platform.h"

namespace vellumary {

struct PasteError {
    enum class Kind : uint8_t {
        ClipboardNotSet,  // the translation could not be placed on the clipboard, or did not stay
        KeysUnavailable,  // the key sender cannot run (with its reason)
        KeyUnmapped,      // the key sender has no key for the chord
        OwnWindow,        // the window in front belongs to this program
        PasteFailed,      // the paste chord could not be sent
    };
    Kind kind = Kind::ClipboardNotSet;
    std::string reason;
    friend bool operator==(const PasteError&, const PasteError&) = default;
};

using PasteResult = std::expected<void, PasteError>;

class PasteAccess {
public:
    virtual ~PasteAccess() = default;
    [[nodiscard]] virtual PasteResult paste(const std::string& translation, const std::string& copied_selection,
                                            const std::optional<std::string>& previous_clipboard) = 0;
    [[nodiscard]] virtual bool restore_clipboard(const std::string& text) = 0;
};

class PlatformPaste final : public PasteAccess {
public:
    explicit PlatformPaste(ReplacePlatform platform) : platform_(platform) {}
    [[nodiscard]] PasteResult paste(const std::string& translation, const std::string& copied_selection,
                                    const std::optional<std::string>& previous_clipboard) override;
    [[nodiscard]] bool restore_clipboard(const std::string& text) override;

private:
    ReplacePlatform platform_;
};

namespace app {

inline constexpr std::chrono::milliseconds settle_pause{50};
inline constexpr std::chrono::milliseconds paste_pause{400};

// Equal once every CR LF of each is replaced by LF; a lone CR stays as it is.
[[nodiscard]] bool eq_ignoring_crlf(std::string_view a, std::string_view b);

// Places the translation, checks it stayed, pastes, and gives `give_back` back when the
// clipboard still holds the translation; on the failure roads also when it holds the copied
// selection or nothing, so that the user's text is never lost to the replacement.
[[nodiscard]] PasteResult paste_text(ReplacePlatform& platform, const std::string& translation,
                                     std::string_view copied_selection, const std::optional<std::string>& give_back);

}  // namespace app

}  // namespace vellumary
