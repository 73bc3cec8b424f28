/*
 * Checks UiMessage, a variant type whose alternatives are nested structs, some carrying a payload.
 * The tests build messages straight from those structs and compare number(), debug_text, equality
 * and handling_order with literal expectations. One full table ties each alternative to its
 * position and its text, while smaller local tables cover enumerator names, string escapes and
 * pairs that must or must not be equal. The remaining tests show that text payloads are owned by
 * the message and that typing changes move to the front of a frame. The tests share no mutable
 * state, so their order does not matter.
 */
#include "src/app/frame/ui_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumary {
namespace {

using M = UiMessage;

// One message of every variant in table order, with its debug text.
struct Named {
    UiMessage message;
    // Serves twice: as the expected debug text and as the label of the row in a failure report.
    std::string text;
};

// The row index is the expected number(), so a new alternative needs its row at the same position
// as in the variant: SetTheme stands at index 1 and must report 1. Payloads are picked to show up
// in the text, such as 18446744073709551615 for DeleteHistory, the largest unsigned 64-bit value,
// which a narrower or signed conversion would print differently.
std::vector<Named> every_variant() {
    return {
        {M::OpenSite{}, "OpenSite"},
        {M::SetTheme{ThemeValue::Dark}, "SetTheme(Dark)"},
        {M::SetLanguage{3}, "SetLanguage(3)"},
        {M::OpenPreferences{}, "OpenPreferences"},
        {M::OpenPreferencesAt{PrefsTab::Providers}, "OpenPreferencesAt(Providers)"},
        {M::ClosePreferences{}, "ClosePreferences"},
        {M::LoadKeys{}, "LoadKeys"},
        {M::SaveKey{8}, "SaveKey(8)"},
        {M::TestKey{0}, "TestKey(0)"},
        {M::FetchModels{4}, "FetchModels(4)"},
        {M::OpenKeyPage{2}, "OpenKeyPage(2)"},
        {M::OllamaCheck{}, "OllamaCheck"},
        {M::OllamaPull{}, "OllamaPull"},
        {M::OllamaPullCancel{}, "OllamaPullCancel"},
        {M::OpenOllamaPage{}, "OpenOllamaPage"},
        {M::OpenUpdate{}, "OpenUpdate"},
        {M::DismissUpdate{}, "DismissUpdate"},
        {M::OpenAccessibility{"settings://privacy"}, "OpenAccessibility(\"settings://privacy\")"},
        {M::SourceEdited{}, "SourceEdited"},
        {M::OpenFile{}, "OpenFile"},
        {M::ClearDocument{}, "ClearDocument"},
        {M::ImportDropped{}, "ImportDropped"},
        {M::PasteFile{"a b"}, "PasteFile(\"a b\")"},
        {M::PasteImage{}, "PasteImage"},
        {M::ConfirmImageSend{}, "ConfirmImageSend"},
        {M::DismissImageSend{}, "DismissImageSend"},
        {M::ConfirmPdfSend{}, "ConfirmPdfSend"},
        {M::DismissPdfSend{}, "DismissPdfSend"},
        {M::ConfirmLongDocument{}, "ConfirmLongDocument"},
        {M::DismissLongDocument{}, "DismissLongDocument"},
        {M::RemoveImage{}, "RemoveImage"},
        {M::Translate{}, "Translate"},
        {M::Improve{}, "Improve"},
        {M::SwapTexts{}, "SwapTexts"},
        {M::SaveTranslation{}, "SaveTranslation"},
        {M::Cancel{}, "Cancel"},
        {M::CancelButton{}, "CancelButton"},
        {M::Retry{}, "Retry"},
        {M::RetranslateIgnoringCache{}, "RetranslateIgnoringCache"},
        {M::Speak{}, "Speak"},
        {M::Dictate{}, "Dictate"},
        {M::SetAutoSpeak{true}, "SetAutoSpeak(true)"},
        {M::ClearCache{}, "ClearCache"},
        {M::DictationChoiceChanged{}, "DictationChoiceChanged"},
        {M::ChooseBackupFolder{}, "ChooseBackupFolder"},
        {M::OpenHistory{}, "OpenHistory"},
        {M::CloseHistory{}, "CloseHistory"},
        {M::RecallHistory{17}, "RecallHistory(17)"},
        {M::DeleteHistory{18446744073709551615u}, "DeleteHistory(18446744073709551615)"},
        {M::UndoDeleteHistory{}, "UndoDeleteHistory"},
        {M::ClearHistory{}, "ClearHistory"},
        {M::OpenUsage{}, "OpenUsage"},
        {M::CloseUsage{}, "CloseUsage"},
        {M::ResetUsage{}, "ResetUsage"},
        {M::OnboardingChoose{5}, "OnboardingChoose(5)"},
        {M::OnboardingNext{}, "OnboardingNext"},
        {M::OnboardingBack{}, "OnboardingBack"},
        {M::OnboardingTest{}, "OnboardingTest"},
        {M::OnboardingFinish{}, "OnboardingFinish"},
        {M::OnboardingKeepAnyway{}, "OnboardingKeepAnyway"},
        {M::OnboardingContinue{}, "OnboardingContinue"},
        {M::OnboardingSkip{}, "OnboardingSkip"},
        {M::OnboardingOpenKeyPage{1}, "OnboardingOpenKeyPage(1)"},
        {M::OllamaBanner{OllamaBannerAction::Install}, "OllamaBanner(Install)"},
        {M::OpenModelPicker{}, "OpenModelPicker"},
        {M::CopyResult{}, "CopyResult"},
        {M::HideWindow{}, "HideWindow"},
        {M::ShowWindow{}, "ShowWindow"},
        {M::Quit{}, "Quit"},
    };
}

TEST(UiMessage, EveryVariantHasItsNumberAndDebugText) {
    const std::vector<Named> table = every_variant();
    // Stops the test when an alternative was added without a row here, or the reverse. A gap in
    // the middle would shift the rows after it and turn one omission into many failures below.
    ASSERT_EQ(table.size(), UiMessage::variant_count);
    for (std::size_t number = 0; number < table.size(); ++number) {
        // The streamed text names the row, since the two numbers alone would not tell which
        // message is out of place.
        EXPECT_EQ(table[number].message.number(), number) << table[number].text;
        EXPECT_EQ(debug_text(table[number].message), table[number].text);
    }
}

// The full table shows a single value per enumerated payload. This test goes through the other
// enumerators, which could otherwise print a wrong name unnoticed.
TEST(UiMessage, EnumeratedPayloadsShowTheirValueNames) {
    EXPECT_EQ(debug_text(M::SetTheme{ThemeValue::Light}), "SetTheme(Light)");
    EXPECT_EQ(debug_text(M::SetAutoSpeak{false}), "SetAutoSpeak(false)");
    // Listed in enumerator order, so the last entry, Backup, has index 4, the value checked at the
    // end of the test.
    const std::vector<std::pair<PrefsTab, std::string>> tabs = {{PrefsTab::General, "General"},
                                                                 {PrefsTab::Providers, "Providers"},
                                                                 {PrefsTab::Prompt, "Prompt"},
                                                                 {PrefsTab::Glossary, "Glossary"},
                                                                 {PrefsTab::Backup, "Backup"}};
    for (const auto& [tab, name] : tabs) {
        EXPECT_EQ(debug_text(M::OpenPreferencesAt{tab}), "OpenPreferencesAt(" + name + ")");
    }
    const std::vector<std::pair<OllamaBannerAction, std::string>> actions = {
        {OllamaBannerAction::Install, "Install"},
        {OllamaBannerAction::Retry, "Retry"},
        {OllamaBannerAction::Download, "Download"},
        {OllamaBannerAction::Preferences, "Preferences"}};
    for (const auto& [action, name] : actions) {
        EXPECT_EQ(debug_text(M::OllamaBanner{action}), "OllamaBanner(" + name + ")");
    }
    // The numeric values are fixed as well as the names. Moving Backup to the front of its
    // enumeration would leave its printed name intact, and only these checks would catch the
    // changed number.
    EXPECT_EQ(static_cast<int>(ThemeValue::Dark), 0);
    EXPECT_EQ(static_cast<int>(PrefsTab::Backup), 4);
    EXPECT_EQ(static_cast<int>(OllamaBannerAction::Preferences), 3);
}

TEST(UiMessage, TextsAreQuotedWithEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\r\tc", R"("a\nb\r\tc")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
        {"c1 \xC2\x85 \xC2\x9B", R"("c1 \u{85} \u{9b}")"},
        {"Grüße 日本 😀", R"("Grüße 日本 😀")"},
        {"bad \xFF\xC3", R"("bad \xff\xc3")"},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(debug_text(M::PasteFile{text}), "PasteFile(" + quoted + ")") << quoted;
    }
    // The second alternative with a text payload must use the same quoting; spaces and hyphens
    // need no escape.
    EXPECT_EQ(debug_text(M::OpenAccessibility{"gnome-control-center universal-access"}),
              R"(OpenAccessibility("gnome-control-center universal-access"))");
}

TEST(UiMessage, EqualityIsTheVariantAndItsPayload) {
    constexpr std::string_view first = "settings://a";
    constexpr std::string_view second = "settings://b";
    // A separate string with equal content, so the pair built from it compares as equal only by
    // its characters.
    const std::string same_bytes(first);
    struct Case {
        UiMessage a;
        UiMessage b;
        bool equal;
    };
    // Equality needs the same alternative and the same payload. RecallHistory{1} and
    // DeleteHistory{1} hold the same number yet differ, and a PasteFile with an empty text is not
    // the same as PasteImage, which has no payload. Text comparison is case-sensitive, as "x"
    // against "X" shows.
    const std::vector<Case> cases = {
        {M::Translate{}, M::Translate{}, true},
        {M::Translate{}, M::Improve{}, false},
        {M::Cancel{}, M::CancelButton{}, false},
        {M::SetTheme{ThemeValue::Dark}, M::SetTheme{ThemeValue::Light}, false},
        {M::SetTheme{ThemeValue::Light}, M::SetTheme{ThemeValue::Light}, true},
        {M::OpenPreferencesAt{PrefsTab::General}, M::OpenPreferencesAt{PrefsTab::General}, true},
        {M::OpenPreferencesAt{PrefsTab::General}, M::OpenPreferencesAt{PrefsTab::Backup}, false},
        {M::OpenPreferencesAt{PrefsTab::General}, M::OpenPreferences{}, false},
        {M::SetAutoSpeak{true}, M::SetAutoSpeak{false}, false},
        {M::OllamaBanner{OllamaBannerAction::Retry}, M::OllamaBanner{OllamaBannerAction::Retry}, true},
        {M::OllamaBanner{OllamaBannerAction::Retry}, M::OllamaBanner{OllamaBannerAction::Download}, false},
        {M::SetLanguage{3}, M::SetLanguage{3}, true},
        {M::SetLanguage{3}, M::SetLanguage{4}, false},
        {M::SaveKey{1}, M::SaveKey{2}, false},
        {M::TestKey{1}, M::TestKey{2}, false},
        {M::FetchModels{1}, M::FetchModels{2}, false},
        {M::OpenKeyPage{1}, M::OpenKeyPage{2}, false},
        {M::RecallHistory{1}, M::RecallHistory{2}, false},
        {M::DeleteHistory{1}, M::DeleteHistory{2}, false},
        {M::RecallHistory{1}, M::DeleteHistory{1}, false},
        {M::OnboardingChoose{1}, M::OnboardingChoose{2}, false},
        {M::OnboardingOpenKeyPage{1}, M::OnboardingOpenKeyPage{2}, false},
        {M::SaveKey{7}, M::SaveKey{7}, true},
        {M::OpenAccessibility{std::string(first)}, M::OpenAccessibility{std::string(second)}, false},
        {M::OpenAccessibility{std::string(first)}, M::OpenAccessibility{same_bytes}, true},
        {M::PasteFile{"x"}, M::PasteFile{"x"}, true},
        {M::PasteFile{"x"}, M::PasteFile{"X"}, false},
        {M::PasteFile{""}, M::PasteImage{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << debug_text(c.a) << " vs " << debug_text(c.b);
        // The swapped comparison catches an operator that looks at one side only, for instance one
        // that picks its branch from the left operand.
        EXPECT_EQ(c.b == c.a, c.equal) << debug_text(c.b) << " vs " << debug_text(c.a);
    }
}

TEST(UiMessage, AnAccessibilityAddressOutlivesTheNoticeItWasTakenFrom) {
    std::string notice = "settings://privacy";
    const UiMessage message = M::OpenAccessibility{notice};
    // Both texts have 18 characters, so the assignment can overwrite the buffer in place. A
    // message that merely referred to the string would then read the new text.
    notice.assign("settings://changed");
    EXPECT_EQ(message, UiMessage(M::OpenAccessibility{"settings://privacy"}));
}

TEST(UiMessage, ACopyOwnsItsPastedText) {
    UiMessage original = M::PasteFile{"pasted"};
    const UiMessage copy = original;
    // std::get throws if another alternative is held, so this line also relies on the message
    // still being a PasteFile.
    std::get<M::PasteFile>(original.value).text.assign("changed");
    EXPECT_EQ(copy, UiMessage(M::PasteFile{"pasted"}));
    // Proves that the edit really reached the first message; without it the check above could pass
    // because nothing had changed.
    EXPECT_NE(copy, original);
}

TEST(UiMessage, EveryTypingChangeIsHandledBeforeTheOtherMessages) {
    // The edits stand at positions 1 and 4. They move to the front, and the messages at 0, 2, 3
    // and 5 follow in their old relative order, so a sort that is not stable would break the
    // expectation. Both edits are kept, not merged into one.
    const std::vector<UiMessage> frame = {M::OpenFile{}, M::SourceEdited{}, M::Translate{}, M::PasteFile{"p"},
                                          M::SourceEdited{}, M::SetLanguage{2}};
    const std::vector<UiMessage> expected = {M::SourceEdited{}, M::SourceEdited{}, M::OpenFile{},
                                             M::Translate{},     M::PasteFile{"p"},  M::SetLanguage{2}};
    EXPECT_EQ(handling_order(frame), expected);
    // A frame without messages must give an empty list.
    EXPECT_TRUE(handling_order({}).empty());
}

}  // namespace
}  // namespace vellumary
