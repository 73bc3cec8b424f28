/*
 * Gives messages and their enum payloads readable names and sorts a frame's messages for handling.
 * The text of a message is its variant's name, found by index in one table, followed by a payload
 * whose form is chosen at compile time from the variant's type. The name tables are indexed by
 * number, so they must keep the order of the types they describe.
 */
#include "src/app/frame/ui_message.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "core/base/unicode.h"

namespace vellumary {

namespace {

// Position is the variant's number, so a new variant goes at the same place here as in
// UiMessage::Value. The compiler rejects too many names, but not two swapped ones or a missing
// last one, which would read as empty.
constexpr std::array<std::string_view, UiMessage::variant_count> VARIANT_NAMES{
    "OpenSite",
    "SetTheme",
    "SetLanguage",
    "OpenPreferences",
    "OpenPreferencesAt",
    "ClosePreferences",
    "LoadKeys",
    "SaveKey",
    "TestKey",
    "FetchModels",
    "OpenKeyPage",
    "OllamaCheck",
    "OllamaPull",
    "OllamaPullCancel",
    "OpenOllamaPage",
    "OpenUpdate",
    "DismissUpdate",
    "OpenAccessibility",
    "SourceEdited",
    "OpenFile",
    "ClearDocument",
    "ImportDropped",
    "PasteFile",
    "PasteImage",
    "ConfirmImageSend",
    "DismissImageSend",
    "ConfirmPdfSend",
    "DismissPdfSend",
    "ConfirmLongDocument",
    "DismissLongDocument",
    "RemoveImage",
    "Translate",
    "Improve",
    "SwapTexts",
    "SaveTranslation",
    "Cancel",
    "CancelButton",
    "Retry",
    "RetranslateIgnoringCache",
    "Speak",
    "Dictate",
    "SetAutoSpeak",
    "ClearCache",
    "DictationChoiceChanged",
    "ChooseBackupFolder",
    "OpenHistory",
    "CloseHistory",
    "RecallHistory",
    "DeleteHistory",
    "UndoDeleteHistory",
    "ClearHistory",
    "OpenUsage",
    "CloseUsage",
    "ResetUsage",
    "OnboardingChoose",
    "OnboardingNext",
    "OnboardingBack",
    "OnboardingTest",
    "OnboardingFinish",
    "OnboardingKeepAnyway",
    "OnboardingContinue",
    "OnboardingSkip",
    "OnboardingOpenKeyPage",
    "OllamaBanner",
    "OpenModelPicker",
    "CopyResult",
    "HideWindow",
    "ShowWindow",
    "Quit",
};

}  // namespace

std::string_view variant_name(const UiMessage& message) { return VARIANT_NAMES[message.number()]; }

std::string_view value_name(ThemeValue theme) { return theme == ThemeValue::Dark ? "Dark" : "Light"; }

std::string_view value_name(PrefsTab tab) {
    static constexpr std::array<std::string_view, 5> names{"General", "Providers", "Prompt", "Glossary", "Backup"};
    // The enumerator's value is the index: Glossary is 3 and gives names[3].
    return names[static_cast<std::size_t>(tab)];
}

std::string_view value_name(OllamaBannerAction action) {
    static constexpr std::array<std::string_view, 4> names{"Install", "Retry", "Download", "Preferences"};
    return names[static_cast<std::size_t>(action)];
}

std::string debug_text(const UiMessage& message) {
    std::string text(variant_name(message));
    const auto payload = [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // A variant derived from NoPayload prints its bare name, such as "Quit", without
        // parentheses.
        if constexpr (std::is_base_of_v<UiMessage::NoPayload, V>) {
            return;
        } else {
            text.push_back('(');
            // Matches by member rather than by type, so a payload with an `index`, such as SaveKey
            // or RecallHistory, needs no branch of its own.
            if constexpr (requires { variant.index; }) {
                text += std::to_string(variant.index);
            } else if constexpr (std::is_same_v<V, UiMessage::SetTheme>) {
                text += value_name(variant.theme);
            } else if constexpr (std::is_same_v<V, UiMessage::OpenPreferencesAt>) {
                text += value_name(variant.tab);
            } else if constexpr (std::is_same_v<V, UiMessage::OllamaBanner>) {
                text += value_name(variant.action);
            } else if constexpr (std::is_same_v<V, UiMessage::SetAutoSpeak>) {
                text += variant.on ? "true" : "false";
            } else if constexpr (std::is_same_v<V, UiMessage::OpenAccessibility>) {
                unicode::append_debug_quoted(text, variant.address, unicode::IllFormedBytes::Hex);
            } else {
                // A new payload type that no branch above covers stops the build here instead of
                // being printed as pasted text.
                static_assert(std::is_same_v<V, UiMessage::PasteFile>);
                unicode::append_debug_quoted(text, variant.text, unicode::IllFormedBytes::Hex);
            }
            text.push_back(')');
        }
    };
    std::visit(payload, message.value);
    return text;
}

std::vector<UiMessage> handling_order(std::vector<UiMessage> frame) {
    // The partition must be stable to keep queue order within both groups: Translate,
    // SourceEdited, Speak becomes SourceEdited, Translate, Speak.
    std::ranges::stable_partition(frame, [](const UiMessage& m) { return m.is<UiMessage::SourceEdited>(); });
    return frame;
}

}  // namespace vellumary
