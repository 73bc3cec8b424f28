// The messages that drawing code queues for the dispatcher: one value per thing a widget, a
// shortcut or a palette row wants done, handled after the frame's drawing pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary {

enum class ThemeValue : uint8_t { Dark = 0, Light = 1 };

enum class PrefsTab : uint8_t { General = 0, Providers = 1, Prompt = 2, Glossary = 3, Backup = 4 };

// The buttons of the Ollama notice.
enum class OllamaBannerAction : uint8_t { Install = 0, Retry = 1, Download = 2, Preferences = 3 };

// A message; the variant's index is its number everywhere (the palette's rows, the debug text).
// Equality is the variant and its payload: every variant that carries a payload compares it.
struct UiMessage {
    // The variants without payload compare equal by variant alone.
    struct NoPayload {
        friend bool operator==(const NoPayload&, const NoPayload&) = default;
    };

    struct OpenSite : NoPayload {};
    struct SetTheme {
        ThemeValue theme = ThemeValue::Dark;
        friend bool operator==(const SetTheme&, const SetTheme&) = default;
    };
    struct SetLanguage {
        uint64_t index = 0;  // into the interface languages
        friend bool operator==(const SetLanguage&, const SetLanguage&) = default;
    };
    struct OpenPreferences : NoPayload {};
    struct OpenPreferencesAt {
        PrefsTab tab = PrefsTab::General;
        friend bool operator==(const OpenPreferencesAt&, const OpenPreferencesAt&) = default;
    };
    struct ClosePreferences : NoPayload {};
    struct LoadKeys : NoPayload {};
    struct SaveKey {
        uint64_t index = 0;  // into the provider catalogue
        friend bool operator==(const SaveKey&, const SaveKey&) = default;
    };
    struct TestKey {
        uint64_t index = 0;
        friend bool operator==(const TestKey&, const TestKey&) = default;
    };
    struct FetchModels {
        uint64_t index = 0;
        friend bool operator==(const FetchModels&, const FetchModels&) = default;
    };
    struct OpenKeyPage {
        uint64_t index = 0;
        friend bool operator==(const OpenKeyPage&, const OpenKeyPage&) = default;
    };
    struct OllamaCheck : NoPayload {};
    struct OllamaPull : NoPayload {};
    struct OllamaPullCancel : NoPayload {};
    struct OpenOllamaPage : NoPayload {};
    struct OpenUpdate : NoPayload {};
    struct DismissUpdate : NoPayload {};
    struct OpenAccessibility {
        std::string address;  // owned: the notice it came from may change before the dispatch
        friend bool operator==(const OpenAccessibility&, const OpenAccessibility&) = default;
    };
    struct SourceEdited : NoPayload {};
    struct OpenFile : NoPayload {};
    struct ClearDocument : NoPayload {};
    struct ImportDropped : NoPayload {};
    struct PasteFile {
        std::string text;  // what the frame's paste carried, possibly empty
        friend bool operator==(const PasteFile&, const PasteFile&) = default;
    };
    struct PasteImage : NoPayload {};
    struct ConfirmImageSend : NoPayload {};
    struct DismissImageSend : NoPayload {};
    struct ConfirmPdfSend : NoPayload {};
    struct DismissPdfSend : NoPayload {};
    struct ConfirmLongDocument : NoPayload {};
    struct DismissLongDocument : NoPayload {};
    struct RemoveImage : NoPayload {};
    struct Translate : NoPayload {};
    struct Improve : NoPayload {};
    struct SwapTexts : NoPayload {};
    struct SaveTranslation : NoPayload {};
    struct Cancel : NoPayload {};
    struct CancelButton : NoPayload {};
    struct Retry : NoPayload {};
    struct RetranslateIgnoringCache : NoPayload {};
    struct Speak : NoPayload {};
    struct Dictate : NoPayload {};
    struct SetAutoSpeak {
        bool on = false;
        friend bool operator==(const SetAutoSpeak&, const SetAutoSpeak&) = default;
    };
    struct ClearCache : NoPayload {};
    struct DictationChoiceChanged : NoPayload {};
    struct ChooseBackupFolder : NoPayload {};
    struct OpenHistory : NoPayload {};
    struct CloseHistory : NoPayload {};
    struct RecallHistory {
        uint64_t index = 0;  // into the history list as shown
        friend bool operator==(const RecallHistory&, const RecallHistory&) = default;
    };
    struct DeleteHistory {
        uint64_t index = 0;
        friend bool operator==(const DeleteHistory&, const DeleteHistory&) = default;
    };
    struct UndoDeleteHistory : NoPayload {};
    struct ClearHistory : NoPayload {};
    struct OpenUsage : NoPayload {};
    struct CloseUsage : NoPayload {};
    struct ResetUsage : NoPayload {};
    struct OnboardingChoose {
        uint64_t index = 0;  // into the provider catalogue
        friend bool operator==(const OnboardingChoose&, const OnboardingChoose&) = default;
    };
    struct OnboardingNext : NoPayload {};
    struct OnboardingBack : NoPayload {};
    struct OnboardingTest : NoPayload {};
    struct OnboardingFinish : NoPayload {};
    struct OnboardingKeepAnyway : NoPayload {};
    struct OnboardingContinue : NoPayload {};
    struct OnboardingSkip : NoPayload {};
    struct OnboardingOpenKeyPage {
        uint64_t index = 0;
        friend bool operator==(const OnboardingOpenKeyPage&, const OnboardingOpenKeyPage&) = default;
    };
    struct OllamaBanner {
        OllamaBannerAction action = OllamaBannerAction::Install;
        friend bool operator==(const OllamaBanner&, const OllamaBanner&) = default;
    };
    struct OpenModelPicker : NoPayload {};
    struct CopyResult : NoPayload {};
    struct HideWindow : NoPayload {};
    struct ShowWindow : NoPayload {};
    struct Quit : NoPayload {};

    using Value = std::variant<
        OpenSite, SetTheme, SetLanguage, OpenPreferences, OpenPreferencesAt, ClosePreferences, LoadKeys, SaveKey,
        TestKey, FetchModels, OpenKeyPage, OllamaCheck, OllamaPull, OllamaPullCancel, OpenOllamaPage, OpenUpdate,
        DismissUpdate, OpenAccessibility, SourceEdited, OpenFile, ClearDocument, ImportDropped, PasteFile, PasteImage,
        ConfirmImageSend, DismissImageSend, ConfirmPdfSend, DismissPdfSend, ConfirmLongDocument, DismissLongDocument,
        RemoveImage, Translate, Improve, SwapTexts, SaveTranslation, Cancel, CancelButton, Retry,
        RetranslateIgnoringCache, Speak, Dictate, SetAutoSpeak, ClearCache, DictationChoiceChanged,
        ChooseBackupFolder, OpenHistory, CloseHistory, RecallHistory, DeleteHistory, UndoDeleteHistory, ClearHistory,
        OpenUsage, CloseUsage, ResetUsage, OnboardingChoose, OnboardingNext, OnboardingBack, OnboardingTest,
        OnboardingFinish, OnboardingKeepAnyway, OnboardingContinue, OnboardingSkip, OnboardingOpenKeyPage,
        OllamaBanner, OpenModelPicker, CopyResult, HideWindow, ShowWindow, Quit>;
    static constexpr std::size_t variant_count = 69;
    static_assert(std::variant_size_v<Value> == variant_count);

    Value value;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    constexpr UiMessage(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    // The variant's number, 0 to 68.
    [[nodiscard]] constexpr std::size_t number() const { return value.index(); }

    template <typename Variant>
    [[nodiscard]] constexpr bool is() const { return std::holds_alternative<Variant>(value); }
    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const { return std::get_if<Variant>(&value); }

    // Same variant and, where there is one, the same payload (texts byte for byte).
    friend bool operator==(const UiMessage&, const UiMessage&) = default;
};

[[nodiscard]] std::string_view variant_name(const UiMessage& message);
[[nodiscard]] std::string_view value_name(ThemeValue theme);
[[nodiscard]] std::string_view value_name(PrefsTab tab);
[[nodiscard]] std::string_view value_name(OllamaBannerAction action);

// The variant's name, then its payload in parentheses: "SetTheme(Dark)", "SetLanguage(3)",
// "PasteFile(\"a\\nb\")". The notices make widget ids of it, so it never changes between frames.
[[nodiscard]] std::string debug_text(const UiMessage& message);

// The frame's messages in the order the dispatcher handles them: every `SourceEdited` first, so
// that typing of the frame is applied before a request, then the others in queue order.
[[nodiscard]] std::vector<UiMessage> handling_order(std::vector<UiMessage> frame);

}  // namespace vellumary
