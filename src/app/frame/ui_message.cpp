#include "src/app/frame/ui_message.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <type_traits>

namespace vellumary {

namespace {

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

void append_hex(std::string& out, uint32_t value, std::size_t min_digits) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string reversed;
    do {
        reversed.push_back(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0 || reversed.size() < min_digits);
    out.append(reversed.rbegin(), reversed.rend());
}

// A text in double quotes: quote, backslash and the common controls by their letters, other
// control characters (C1 included) as \u{..}, bytes that are not UTF-8 as \x..; the rest as is.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t offset = 0; offset < length;) {
        const int64_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0) {
            // Each byte of an ill-formed sequence on its own.
            offset = start + 1;
            out += "\\x";
            append_hex(out, bytes[start], 2);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += "\\u{";
            append_hex(out, static_cast<uint32_t>(c), 1);
            out.push_back('}');
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    out.push_back('"');
}

}  // namespace

std::string_view variant_name(const UiMessage& message) { return VARIANT_NAMES[message.number()]; }

std::string_view value_name(ThemeValue theme) { return theme == ThemeValue::Dark ? "Dark" : "Light"; }

std::string_view value_name(PrefsTab tab) {
    static constexpr std::array<std::string_view, 5> names{"General", "Providers", "Prompt", "Glossary", "Backup"};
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
        if constexpr (std::is_base_of_v<UiMessage::NoPayload, V>) {
            return;
        } else {
            text.push_back('(');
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
                append_quoted(text, variant.address);
            } else {
                static_assert(std::is_same_v<V, UiMessage::PasteFile>);
                append_quoted(text, variant.text);
            }
            text.push_back(')');
        }
    };
    std::visit(payload, message.value);
    return text;
}

std::vector<UiMessage> handling_order(std::vector<UiMessage> frame) {
    std::ranges::stable_partition(frame, [](const UiMessage& m) { return m.is<UiMessage::SourceEdited>(); });
    return frame;
}

}  // namespace vellumary
