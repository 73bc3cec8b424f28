/*
 * Draws one frame of the assistant from the app's current state: `page` opens a card, `StepPage`
 * fills it according to the stored step, and the assistant's message goes below once the card's
 * height is known. Clicks change nothing here; they append to the caller's `messages`. The key
 * field is the exception, since it is handed the assistant's key itself and an edit resets state
 * at once. The buttons are free functions, so that code outside the page can measure and draw them
 * too, and one lookup gives each its text, style and message.
 */
#include "src/screens/onboarding_view.h"

#include <algorithm>

#include "core/hotkeys/hotkeys.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/app/state/assistant_card.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/display/widgets/toggles.h"
#include "src/screens/prefs_view.h"

namespace vellumary::onboarding_view {

namespace {

using toolkit::Rect;
using Verdict = KeyTestOutcome::Verdict;

// Goes into both the measuring in `button_width` and the drawing in `button`; the two must use the
// same value or the measured width no longer matches the button.
constexpr float button_side = 16;
constexpr std::string_view key_field_name = "assistant-key";

struct ButtonKind {
    // A translation key, looked up at each use, not the text to show. The view does not own its
    // characters; the keys given below are literals, which last as long as the process.
    std::string_view text_key;
    widgets::ButtonStyle style;
    UiMessage message;
};

// Back leaves the switch for the last return, so the function has a result on every path, even for
// a value outside the enumeration.
ButtonKind kind_of(AssistantButton which) {
    using M = UiMessage;
    using S = widgets::ButtonStyle;
    switch (which) {
        case AssistantButton::Later: return {"OnboardingLater", S::Secondary, M{M::OnboardingSkip{}}};
        case AssistantButton::Finish: return {"OnboardingFinish", S::Primary, M{M::OnboardingFinish{}}};
        case AssistantButton::KeepAnyway: return {"OnboardingKeepAnyway", S::Secondary, M{M::OnboardingKeepAnyway{}}};
        case AssistantButton::Continue: return {"OnboardingContinue", S::Primary, M{M::OnboardingContinue{}}};
        case AssistantButton::Next: return {"OnboardingNext", S::Primary, M{M::OnboardingNext{}}};
        case AssistantButton::Test: return {"OnboardingTestButton", S::Primary, M{M::OnboardingTest{}}};
        case AssistantButton::Back: break;
    }
    return {"OnboardingBack", S::Secondary, M{M::OnboardingBack{}}};
}

// A text of the page, recorded for assistive technology as the frame's header is.
void shown_text(toolkit::Ui& ui, std::string_view text, const widgets::FontId& font, toolkit::Rgba colour) {
    const toolkit::Response response = widgets::label(ui, text, font, colour);
    ui.ctx().access().report(response, toolkit::AccessRole::Label, text);
}

void heading(toolkit::Ui& ui, std::string_view text) {
    const toolkit::Response response = widgets::section_heading(ui, text);
    ui.ctx().access().report(response, toolkit::AccessRole::Label, text);
}

// What one step draws into the card.
struct StepPage {
    // Held by reference, so the card, the app and the queue must outlive this object; `page`
    // builds it as a temporary for a single `draw`.
    toolkit::Ui& card;
    App& app;
    std::vector<UiMessage>& messages;
    const widgets::Palette& palette;

    [[nodiscard]] AssistantState& assistant() const { return app.view_state.assistant; }

    void text(std::string_view text) const { shown_text(card, text, widgets::regular(TEXT_SIZE), palette.text_secondary); }

    // The message carries the catalogue position, not the row's place on screen. If entry 1 is not
    // offered, the second row drawn is entry 2 and a click on it queues 2.
    void choose() const {
        text(i18n::tr("OnboardingIntro"));
        for (std::size_t index = 0; index < catalog::PROVIDERS.size(); ++index) {
            const ProviderInfo& entry = catalog::PROVIDERS[index];
            if (!offered(entry)) continue;
            // An empty `provider` equals no index, so no row is marked until one has been chosen.
            const bool chosen = assistant().provider == index;
            if (widgets::choice_row(card, chosen, choice_label(entry)).clicked) {
                messages.push_back(UiMessage{UiMessage::OnboardingChoose{index}});
            }
        }
    }

    void key(std::size_t index, ProviderRow& row) const {
        const ProviderInfo& entry = catalog::PROVIDERS[index];
        const std::string title = i18n::tr_args("OnboardingKeyTitle", {entry.display_name});
        heading(card, title);
        text(i18n::tr_args("OnboardingKeyHelp", {entry.display_name}));
        // Only the providers with a page of their own for keys (not the local or the custom server).
        if (entry.key_page) {
            const std::string link = i18n::tr_args("OnboardingGetKeyLink", {entry.display_name});
            if (prefs_view::secondary_button(card, link, link).clicked) {
                messages.push_back(UiMessage{UiMessage::OnboardingOpenKeyPage{index}});
            }
        }
        card.add_space(KEY_FIELD_GAP);
        const toolkit::Response field =
            widgets::secret_field(card, card.available_size().x, widgets::text_input_id(key_field_name), assistant().key,
                                  i18n::tr("OnboardingKeyPlaceholder"), title, true);
        // Runs just in a frame where the text changed. The row goes along with the assistant's
        // state because the progress and outcome of a key test are kept in `row.test`.
        if (field.changed) app::reset_card_for_edit(assistant(), row);
    }

    void keyless(std::size_t index) const {
        heading(card, catalog::PROVIDERS[index].display_name);
        text(i18n::tr("OnboardingOllamaInfo"));
    }

    // The button queues its own message, so its response is dropped. Below it, a running test
    // gives the waiting line and a finished one its result; in any other state the page ends after
    // the button.
    void test(std::size_t index, const ProviderRow& row) const {
        const std::string_view name = catalog::PROVIDERS[index].display_name;
        heading(card, i18n::tr_args("OnboardingKeyTitle", {name}));
        (void)button(card, AssistantButton::Test, app::assistant_may_test(assistant(), row), messages);
        if (std::holds_alternative<KeyTestState::Testing>(row.test)) text(i18n::tr("OnboardingTesting"));
        const auto* tested = std::get_if<KeyTestState::Tested>(&row.test);
        if (tested == nullptr) return;
        shown_text(card, result_text(tested->outcome, name), widgets::regular(TEXT_SIZE), palette.text);
        // The hotkey hint follows a working key alone; after any other verdict the result text is
        // the last line.
        if (tested->outcome.kind != Verdict::Works) return;
        if (const auto hint = hotkey_hint(app.view_state.settings.general.hotkey)) text(*hint);
    }

    void draw() const {
        const auto step = static_cast<AssistantStep>(assistant().step);
        // Handled before the provider is looked at, because on this step there may be none chosen
        // yet and the checks below would leave the card empty.
        if (step == AssistantStep::Provider) return choose();
        std::vector<ProviderRow>& rows = app.view_state.settings.providers.rows;
        const std::optional<std::size_t> chosen = assistant().provider;
        // The index is used in both the catalogue and the settings rows, whose lengths are
        // separate, so it must fit both. With 5 rows, index 5 is refused and the card stays empty.
        // The test for an empty value has to come first, as the others read it.
        if (!chosen || *chosen >= catalog::PROVIDERS.size() || *chosen >= rows.size()) return;
        switch (step) {
            case AssistantStep::Key: return key(*chosen, rows[*chosen]);
            case AssistantStep::Keyless: return keyless(*chosen);
            case AssistantStep::KeyTest: return test(*chosen, rows[*chosen]);
            // Already dealt with above; it is listed so that the switch names each step.
            case AssistantStep::Provider: return;
        }
    }
};

}  // namespace

toolkit::Rgba message_colour(const widgets::Palette& palette) {
    // The two palettes differ in their background; a copy of either still finds its red.
    return palette.background == widgets::GRAPHITE.background ? MESSAGE_GRAPHITE : MESSAGE_PEARL;
}

bool offered(const ProviderInfo& entry) { return entry.default_model.kind != DefaultModel::Kind::None; }

std::string choice_label(const ProviderInfo& entry) {
    constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"OpenAI", "OnboardingProviderOpenAI"}, {"Claude", "OnboardingProviderClaude"},
        {"Gemini", "OnboardingProviderGemini"}, {"Grok", "OnboardingProviderGrok"},
        {"Ollama", "OnboardingProviderOllama"},
    };
    // The ids are compared exactly, including case: "Grok" gives the text of
    // "OnboardingProviderGrok", while an id outside the table falls through to the catalogue's
    // name.
    for (const auto& [id, key] : labels) {
        if (id == entry.id) return std::string(i18n::tr(key));
    }
    return std::string(entry.display_name);
}

std::string result_text(const KeyTestOutcome& outcome, std::string_view name) {
    switch (outcome.kind) {
        case Verdict::Works: return i18n::tr_args("OnboardingTestOk", {std::string_view(outcome.answer.value_or(""))});
        case Verdict::KeyRejected: return i18n::tr_args("OnboardingTestKeyRejected", {name});
        case Verdict::AccessDenied: return i18n::tr_args("ErrProviderAccessDenied", {name});
        case Verdict::Unreachable: return i18n::tr_args("OnboardingTestNetwork", {name});
        case Verdict::Limited: return i18n::tr_args("OnboardingTestQuota", {name});
        case Verdict::ModelNotFound:
            return i18n::tr_args("OnboardingTestModelUnavailable", {name, std::string_view(outcome.model)});
        case Verdict::Failed: break;
    }
    // Reached for a general failure. Without a status the text names just the provider; with one,
    // say 500, it also gets "HTTP 500".
    if (!outcome.status_present) return i18n::tr_args("ErrKeyTestFailed", {name});
    const std::string status = "HTTP " + std::to_string(outcome.status);
    return i18n::tr_args("ErrProviderFailed", {name, std::string_view(status)});
}

std::optional<std::string> hotkey_hint(std::string_view hotkey) {
    const std::optional<Hotkey> chord = hotkeys::parse(hotkey);
    // A setting that does not parse gives no hint, and the page then leaves the line out.
    // Otherwise the hint shows the parsed chord's display text, not the setting as stored.
    if (!chord) return std::nullopt;
    const std::string shown = chord->display_text();
    return i18n::tr_args("OnboardingHotkeyHint", {std::string_view(shown)});
}

void page(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages, const widgets::Palette& palette) {
    // Taken before anything is drawn, since both the column's place and the final advance are
    // counted from it.
    const toolkit::Vec2 top = ui.cursor();
    // A negative width becomes 0. The height is room to draw in, not the page's height, which
    // comes from what was actually drawn.
    toolkit::Ui column = ui.child(
        Rect::from_min_size({top.x + PAGE_LEFT, top.y}, {std::max(width, 0.0f), prefs_view::COLUMN_HEIGHT}),
        toolkit::Direction::TopDown);
    prefs_view::CardFrame card(column);
    StepPage{card.content(), app, messages, palette}.draw();
    // Closing must follow the drawing of the step: it gives the card's final rectangle, from which
    // the message takes its left edge, width and top.
    const Rect drawn = card.close();
    float bottom = drawn.max.y;
    if (const std::optional<std::string>& message = app.view_state.assistant.message) {
        toolkit::Ui below = column.child(
            Rect::from_min_size({drawn.min.x, drawn.max.y + MESSAGE_GAP}, {drawn.width(), prefs_view::COLUMN_HEIGHT}),
            toolkit::Direction::TopDown);
        shown_text(below, *message, widgets::regular(TEXT_SIZE), message_colour(palette));
        bottom = below.content_bottom();
    }
    // With the top at 100 and a card ending at 300, the advance is 300 - 100 + 12 = 212. A message
    // then starts at 310, and if it ends at 326 the advance is 238.
    ui.add_space(bottom - top.y + PAGE_END);
}

float button_width(toolkit::Fonts& fonts, AssistantButton which) {
    return widgets::label_width(fonts, i18n::tr(kind_of(which).text_key), button_side);
}

toolkit::Response button(toolkit::Ui& ui, AssistantButton which, bool enabled, std::vector<UiMessage>& messages) {
    const ButtonKind kind = kind_of(which);
    // A child over the same space and in the same direction puts the button where the parent
    // would, while disabling it leaves the parent's later widgets enabled.
    toolkit::Ui area = ui.child(ui.available_rect(), ui.direction());
    if (!enabled) area.disable();
    const std::string_view text = i18n::tr(kind.text_key);
    toolkit::Response response = widgets::button(area, text, text, kind.style, 0, button_side);
    // The button was drawn in the child, so the parent is moved past it here; otherwise the next
    // widget could land on top of it.
    ui.advance_past(response.rect);
    // `enabled` is checked again, so a disabled button queues nothing whatever its response
    // reports.
    if (response.clicked && enabled) messages.push_back(kind.message);
    return response;
}

}  // namespace vellumary::onboarding_view
