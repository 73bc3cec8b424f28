/*
 * Draws one provider's card and turns the states of its key, test and model list into text. The
 * catalogue entry decides the kind of card, and the card edits its ProviderRow in place. Saving,
 * testing, listing and opening pages are only queued as messages that carry the provider's index;
 * the outcomes are read back from the row in later frames. Model rows and notes are kept in the UI
 * memory between frames, the first to spare rebuilding long lists and the second to keep the
 * layout still during a click.
 */
#include "src/screens/providers_view.h"

#include <algorithm>
#include <variant>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/prefs_view.h"

namespace vellumary::providers_view {

namespace {

using Verdict = KeyTestOutcome::Verdict;

const widgets::Palette& palette_of(toolkit::Ui& ui) { return widgets::current_palette(ui.ctx()); }

// True if this frame's input holds an event of the primary button, a press or a release alike.
bool primary_button_changed(const toolkit::InputLog& input) {
    return std::ranges::any_of(input.entries(), [](const toolkit::InputLog::Entry& entry) {
        const auto* button = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        return button != nullptr && button->button == toolkit::PointerButton::Primary;
    });
}

// Gives nothing for an unset or blank choice. The result is a view into the given string, so it
// must not outlive that string or a change to it.
std::optional<std::string_view> trimmed_choice(const std::optional<std::string>& chosen) {
    if (!chosen) return std::nullopt;
    const std::string_view trimmed = unicode::trim(*chosen);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string joined(std::string_view a, std::string_view separator, std::string_view b) {
    std::string out(a);
    out += separator;
    out += b;
    return out;
}

std::string http_status(std::uint16_t status) { return "HTTP " + std::to_string(status); }

// The drop-down's rows as last built, kept while the first row, the listed ids and the choice stay,
// so that a long listing is neither copied nor searched again in a steady frame.
struct KeptItems {
    // Holds the selected row as well as the items, so both are reused or rebuilt together.
    ModelItems built;
    std::optional<std::string> chosen;  // trimmed
};

// Tells whether a rebuild would give the same rows: the first text, then the listed ids in order,
// then one extra row if the choice is not listed. With three listed ids and an unlisted choice the
// kept rows must number 1 + 3 + 1 = 5.
bool items_hold(const KeptItems& kept, std::string_view first, std::span<const std::string> listed,
                std::optional<std::string_view> chosen) {
    const auto& items = kept.built.items;
    const std::optional<std::string_view> before =
        kept.chosen ? std::optional<std::string_view>(*kept.chosen) : std::nullopt;
    if (before != chosen || items.empty() || items.front() != first) return false;
    // Must come before the next two steps: std::equal reads listed.size() items from the second
    // one on, and the unsigned subtraction would wrap if there were fewer.
    if (items.size() < listed.size() + 1) return false;
    if (!std::equal(listed.begin(), listed.end(), items.begin() + 1)) return false;
    const std::size_t extra = items.size() - listed.size() - 1;
    const bool unlisted = chosen && std::find(listed.begin(), listed.end(), *chosen) == listed.end();
    return extra == (unlisted ? 1u : 0u);
}

// The returned reference points into the UI memory and keeps its content until the next call that
// finds the rows out of date.
const ModelItems& kept_items(toolkit::Ui& ui, toolkit::Id id, std::string_view first, std::span<const std::string> listed,
                             const std::optional<std::string>& chosen) {
    KeptItems& kept = ui.ctx().memory().get_or_insert(id.with("model-items"), KeptItems{});
    const auto trimmed = trimmed_choice(chosen);
    if (!items_hold(kept, first, listed, trimmed)) {
        kept.built = model_items(first, listed, chosen);
        // Stored as an own string, because the trimmed view points into the row's model, which a
        // pick can replace.
        kept.chosen = trimmed ? std::optional<std::string>(*trimmed) : std::nullopt;
    }
    return kept.built;
}

// Edits of the key field: a change marks the key for saving; leaving the field after one saves it.
void key_row(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, ProviderRow& row, CardKind kind,
             std::vector<UiMessage>& messages) {
    const std::string label = i18n::tr_args("OnboardingKeyTitle", {entry.display_name});
    const toolkit::Vec2 top = ui.cursor();
    // The field and the eye button sit in a child of their own, since they run left to right while
    // the card runs downwards.
    toolkit::Ui line = ui.child_with_id(ui.available_rect(), toolkit::Direction::LeftToRight, ui.id().with("key-row"));
    line.set_item_spacing({CARD_ROW_SPACING, 0});
    // Leaves KEY_ROW_RESERVE beside the field, but in a narrow card the minimum width wins.
    const float width = std::max(ui.available_size().x - KEY_ROW_RESERVE, KEY_FIELD_MIN_WIDTH);
    const toolkit::Response field =
        widgets::secret_field(line, width, field_id("provider-key", entry.id), row.key_text,
                              i18n::tr("OnboardingKeyPlaceholder"), label, !row.key_shown);
    const std::string_view eye = i18n::tr(row.key_shown ? "ProviderKeyHide" : "ProviderKeyShow");
    // The field above is already drawn, so the new visibility shows from the next frame on.
    if (widgets::icon_button(line, row.key_shown, eye).clicked) row.key_shown = !row.key_shown;
    // The line's cursor stands one spacing beyond the button, so that spacing is taken off to get
    // the row's right edge; the max keeps the rectangle from ending left of its start.
    ui.advance_past(toolkit::Rect{top, {std::max(top.x, line.cursor().x - CARD_ROW_SPACING), line.content_bottom()}});

    if (field.changed) {
        row.key_edited = true;
        // A stored or failed result belongs to the previous text, so its note goes as soon as the
        // key is edited.
        row.key_state = KeyState::None;
        // On the key card an edited key is untested; on the custom endpoint it is this address's key.
        if (kind == CardKind::CustomEndpoint) {
            row.key_missing = false;
        } else {
            row.test = KeyTestState::Untested{};
        }
    }
    // Tested after the change above, so an edit and the loss of focus in one frame still save.
    // Clearing the flag makes it one SaveKey per edit: leaving the field again untouched queues
    // nothing.
    if (field.lost_focus && row.key_edited) {
        row.key_edited = false;
        row.key_state = KeyState::Saving;
        messages.push_back(UiMessage{UiMessage::SaveKey{index}});
    }
    const KeyNotes notes = key_storage_text(row);
    steady_note(ui, field_id("key-saved-note", entry.id), notes.saved);
    steady_note(ui, field_id("key-other-host-note", entry.id), notes.other_host);
}

void key_card(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, ProvidersView& providers,
              std::vector<UiMessage>& messages) {
    ProviderRow& row = providers.rows[index];
    (void)widgets::section_heading(ui, entry.display_name);
    (void)prefs_view::field_label(ui, i18n::tr_args("OnboardingKeyTitle", {entry.display_name}));
    key_row(ui, entry, index, row, CardKind::Key, messages);
    key_buttons(ui, entry, index, row, messages);
    // Drawn after the key row, so an edit in this frame, which resets the test, already removes
    // the old verdict.
    if (const auto status = test_status_text(entry, row.test, providers.ollama_server_url)) (void)status_line(ui, *status);
    model_row(ui, entry, row, providers.suggested_ollama_model, providers.ollama_server_url);
}

void custom_card(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, ProvidersView& providers,
                 std::vector<UiMessage>& messages) {
    ProviderRow& row = providers.rows[index];
    (void)widgets::section_heading(ui, entry.display_name);
    const std::string_view server_label = i18n::tr("ProviderServerLabel");
    (void)prefs_view::field_label(ui, server_label);
    const toolkit::Response server = widgets::text_field(ui, ui.available_size().x, field_id("provider-server", entry.id),
                                                         row.base_url_text, {}, server_label, false, false);
    // The address is applied only on leaving the field. True means the kept key fits this address
    // again, so the keys have to be read anew to fill the emptied field.
    if (server.lost_focus && apply_server_address(entry, row, providers.ollama_server_url)) {
        messages.push_back(UiMessage{UiMessage::LoadKeys{}});
    }
    steady_note(ui, field_id("server-invalid-note", entry.id), row.server_invalid ? i18n::tr("ProviderServerInvalid") : "");
    (void)prefs_view::field_label(ui, i18n::tr("ProviderApiKeyOptional"));
    // The optional key is edited as on the key card, but the kind makes an edit clear key_missing
    // instead of the test result.
    key_row(ui, entry, index, row, CardKind::CustomEndpoint, messages);
    const std::string_view load = i18n::tr("LoadModelsBtn");
    if (prefs_view::secondary_button(ui, load, load).clicked) messages.push_back(UiMessage{UiMessage::FetchModels{index}});
    model_row(ui, entry, row, providers.suggested_ollama_model, providers.ollama_server_url);
}

}  // namespace

// The order matters: a user-supplied address gets the custom card even if its auth style requires
// a key. What remains gets the Ollama card, which draws its own fixed entry, so another provider
// without a key would need a kind of its own.
CardKind card_kind(const ProviderInfo& entry) {
    if (entry.base.kind == BaseUrl::Kind::UserSupplied) return CardKind::CustomEndpoint;
    if (catalog::requires_key(entry.auth_style)) return CardKind::Key;
    return CardKind::Ollama;
}

void show(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, App& app, std::vector<UiMessage>& messages) {
    card(ui, entry, index, app.view_state.settings.providers, messages);
}

void card(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, ProvidersView& providers,
          std::vector<UiMessage>& messages) {
    // The cards below index providers.rows without a further check, so this test guards them all.
    if (index >= providers.rows.size()) return;
    ui.set_item_spacing({ui.item_spacing().x, CARD_ROW_SPACING});
    switch (card_kind(entry)) {
        case CardKind::Key: key_card(ui, entry, index, providers, messages); break;
        case CardKind::CustomEndpoint: custom_card(ui, entry, index, providers, messages); break;
        case CardKind::Ollama: ollama_card(ui, providers, messages); break;
    }
}

// A test needs a model to send, either a chosen one that is not blank or a default from the
// catalogue.
KeyButtons key_buttons_shown(const ProviderInfo& entry, const ProviderRow& row) {
    const bool has_default = entry.default_model.kind != DefaultModel::Kind::None;
    return {trimmed_choice(row.model).has_value() || has_default, entry.key_page.has_value()};
}

void key_buttons(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, const ProviderRow& row,
                 std::vector<UiMessage>& messages) {
    const KeyButtons shown = key_buttons_shown(entry, row);
    // Loading the models is offered in either case; only the test and the key page depend on the
    // entry and the row.
    button_row(ui, "key-buttons", [&](toolkit::Ui& buttons) {
        if (shown.test) {
            const std::string_view test = i18n::tr("OnboardingTestButton");
            if (widgets::button(buttons, test, test, widgets::ButtonStyle::Primary, 0, prefs_view::SECONDARY_BUTTON_PADDING)
                    .clicked) {
                messages.push_back(UiMessage{UiMessage::TestKey{index}});
            }
        }
        const std::string_view load = i18n::tr("LoadModelsBtn");
        if (prefs_view::secondary_button(buttons, load, load).clicked) {
            messages.push_back(UiMessage{UiMessage::FetchModels{index}});
        }
        if (shown.key_page) {
            const std::string page = i18n::tr_args("OnboardingGetKeyLink", {entry.display_name});
            if (prefs_view::secondary_button(buttons, page, page).clicked) {
                messages.push_back(UiMessage{UiMessage::OpenKeyPage{index}});
            }
        }
    });
}

// The text of row 0, which stands for no choice of one's own: the model suggested for this
// machine, the catalogue's first default, or a request to choose when there is no such default.
std::string first_model_item(const ProviderInfo& entry, std::string_view suggested_ollama_model) {
    if (entry.default_model.kind == DefaultModel::Kind::ByMemory) {
        return i18n::tr_args("ProviderModelDefault", {suggested_ollama_model});
    }
    if (entry.default_model.kind == DefaultModel::Kind::One) {
        return i18n::tr_args("ProviderModelDefault", {entry.default_model.models[0]});
    }
    return std::string(i18n::tr("ProviderModelChoose"));
}

// Row 0 is the first text, the listed ids follow, and an unlisted choice comes last so that it
// stays visible. With ids a and b, choosing b selects row 2, while choosing c adds row 3 and
// selects it.
ModelItems model_items(std::string_view first, std::span<const std::string> listed, const std::optional<std::string>& chosen) {
    ModelItems out;
    // Two more than the listing: the first row and a possible unlisted choice.
    out.items.reserve(listed.size() + 2);
    out.items.emplace_back(first);
    out.items.insert(out.items.end(), listed.begin(), listed.end());
    const auto trimmed = trimmed_choice(chosen);
    if (!trimmed) return out;
    const auto found = std::find(listed.begin(), listed.end(), *trimmed);
    if (found == listed.end()) {
        out.items.emplace_back(*trimmed);
        out.selected = out.items.size() - 1;
    } else {
        out.selected = static_cast<std::size_t>(found - listed.begin()) + 1;
    }
    return out;
}

// Row 0 clears the choice, which brings the default back; an index past the end gives the same
// empty result.
std::optional<std::string> picked_model(std::span<const std::string> items, std::size_t item) {
    if (item == 0 || item >= items.size()) return std::nullopt;
    // Trimmed here, where it is chosen, so the key test and the translation send the same text.
    return std::string(unicode::trim(items[item]));
}

void model_row(toolkit::Ui& ui, const ProviderInfo& entry, ProviderRow& row, std::string_view suggested_ollama_model,
               std::string_view ollama_server_url) {
    ui.add_space(MODEL_ROW_SPACE);
    const std::string_view model = i18n::tr("UsageColModel");
    (void)prefs_view::field_label(ui, model);
    if (card_kind(entry) == CardKind::CustomEndpoint) {
        const std::string label = joined(entry.display_name, ": ", model);
        // The raw text and the model are kept apart: trimming the field itself would take away a
        // space while the user is still typing. A blank text clears the model.
        if (widgets::text_field(ui, ui.available_size().x, field_id("provider-model", entry.id), row.model_text, {}, label,
                                false, false)
                .changed) {
            const std::string_view trimmed = unicode::trim(row.model_text);
            row.model = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        }
    } else {
        const std::string first = first_model_item(entry, suggested_ollama_model);
        const toolkit::Id id = field_id("provider-model", entry.id);
        const ModelItems& shown = kept_items(ui, id, first, row.models, row.model);
        const std::string label = joined(entry.display_name, " ", model);
        // Assigning row.model leaves the kept rows alone until the next frame compares them, so
        // the shown reference stays usable here.
        if (const auto picked = prefs_view::dropdown(ui, label, shown.selected, shown.items);
            picked && *picked < shown.items.size()) {
            row.model = picked_model(shown.items, *picked);
        }
    }
    // Only loading and failure get a line; a finished list shows in the drop-down itself.
    if (std::holds_alternative<ModelListState::Loading>(row.model_list)) {
        (void)status_line(ui, i18n::tr("ProviderModelsLoading"));
    } else if (const auto* failed = std::get_if<ModelListState::Failed>(&row.model_list)) {
        (void)status_line(ui, models_error_text(entry, failed->failure, ollama_server_url));
    }
}

// Verdicts with a text of their own return at once, and the rest fall through to a general text
// for the context. A failed key test with status 500 names "HTTP 500"; without a status it gets
// the plain failure text.
std::string probe_error_text(const ProviderInfo& entry, Verdict kind, std::optional<std::uint16_t> status,
                             std::string_view model, FailureContext context, std::string_view ollama_server_url) {
    const std::string_view name = entry.display_name;
    switch (kind) {
        case Verdict::KeyRejected: return i18n::tr_args("OnboardingTestKeyRejected", {name});
        case Verdict::AccessDenied: return i18n::tr_args("ErrProviderAccessDenied", {name});
        case Verdict::Unreachable:
            // For the local server the address tells more than the provider's name, because the
            // user can change it.
            if (entry.base.kind == BaseUrl::Kind::LocalServer) {
                return i18n::tr_args("ErrOllamaUnreachable", {ollama_server_url});
            }
            return i18n::tr_args("OnboardingTestNetwork", {name});
        case Verdict::Limited: return i18n::tr_args("OnboardingTestQuota", {name});
        case Verdict::ModelNotFound:
            // Only a key test asks for a particular model, so a listing with this verdict falls
            // through to the general text.
            if (context == FailureContext::KeyTest) return i18n::tr_args("OnboardingTestModelUnavailable", {name, model});
            break;
        case Verdict::Works:
        case Verdict::Failed: break;
    }
    if (status) {
        const std::string code = http_status(*status);
        return i18n::tr_args(context == FailureContext::KeyTest ? "ErrProviderFailed" : "ErrModelsUnavailableStatus",
                             {name, code});
    }
    return i18n::tr_args(context == FailureContext::KeyTest ? "ErrKeyTestFailed" : "ErrModelsUnavailable", {name});
}

std::string models_error_text(const ProviderInfo& entry, const ProbeFailure& failure, std::string_view ollama_server_url) {
    // The model may stay empty, because it is read for key tests alone.
    return probe_error_text(entry, failure.verdict, failure.status, {}, FailureContext::Listing, ollama_server_url);
}

// Gives no text for an untested key. Testing and Tested come from the key test, while Listed
// reports a model listing, either its count or its error.
std::optional<std::string> test_status_text(const ProviderInfo& entry, const KeyTestState::Value& test,
                                            std::string_view ollama_server_url) {
    if (std::holds_alternative<KeyTestState::Untested>(test)) return std::nullopt;
    if (std::holds_alternative<KeyTestState::Testing>(test)) return std::string(i18n::tr("OnboardingTesting"));
    if (const auto* tested = std::get_if<KeyTestState::Tested>(&test)) {
        const KeyTestOutcome& outcome = tested->outcome;
        if (outcome.kind == Verdict::Works) {
            return i18n::tr_args("ProviderTestOk", {outcome.answer.value_or(""), outcome.model});
        }
        // The number counts only with its flag; without this step a missing status could be shown
        // as a real one.
        const auto status = outcome.status_present ? std::optional<std::uint16_t>(outcome.status) : std::nullopt;
        return probe_error_text(entry, outcome.kind, status, outcome.model, FailureContext::KeyTest, ollama_server_url);
    }
    // The last alternative left: std::get throws for any other, so a new test state needs its own
    // branch above.
    const auto& listed = std::get<KeyTestState::Listed>(test);
    if (listed.result) return i18n::tr_args("OllamaServerReady", {std::to_string(*listed.result)});
    return models_error_text(entry, listed.result.error(), ollama_server_url);
}

// Saving and None leave the saved note empty. The note on another host is independent, so both can
// show at once.
KeyNotes key_storage_text(const ProviderRow& row) {
    KeyNotes notes;
    if (row.key_state == KeyState::Stored) notes.saved = i18n::tr("ProviderKeyStored");
    if (row.key_state == KeyState::Failed) notes.saved = i18n::tr("OnboardingKeyNotStored");
    if (row.key_missing) notes.other_host = i18n::tr("ProviderKeyOtherHost");
    return notes;
}

// Returns true only when the keys must be read again. Say the kept key belongs to A: changing the
// address to B empties the field and gives false, and going back to A gives true once, since
// key_missing is then cleared. A row without a key gives false.
bool apply_server_address(const ProviderInfo& entry, ProviderRow& row, std::string_view ollama_server_url) {
    const std::string_view address = unicode::trim(row.base_url_text);
    row.server_invalid = !catalog::base_url(entry, address).has_value();
    const std::optional<std::string_view> base =
        address.empty() ? std::nullopt : std::optional<std::string_view>(address);
    // A blank address is passed as no address at all, not as an empty string.
    const std::optional<std::string> origin = catalog::key_host(entry, base, ollama_server_url);
    // A key kept for one origin is never sent to another: the field empties until it is typed again.
    if ((row.has_api_key || row.key_host) && origin != row.key_host) {
        row.key_text.clear();
        row.key_missing = true;
        return false;
    }
    // Back at the origin the kept key belongs to: it is used again, once read anew.
    if (!row.key_missing || !row.key_host) return false;
    row.key_missing = false;
    return true;
}

toolkit::Response status_line(toolkit::Ui& ui, std::string_view text) {
    const toolkit::Response r = widgets::label(ui, text, widgets::regular(STATUS_SIZE), palette_of(ui).text);
    // Reported to the accessibility tree as well, so the text is available there and not only on
    // screen.
    ui.ctx().access().report(r, toolkit::AccessRole::Label, text);
    return r;
}

// Shows a note but holds back a change of its text while the primary button is in use. Pressing a
// button below a field takes the focus from it and may change its note at once; a line appearing
// then would move the button away before the release.
void steady_note(toolkit::Ui& ui, toolkit::Id id, std::string_view text) {
    toolkit::Context& ctx = ui.ctx();
    // The first call stores the current text, so a note is shown without delay when its card first
    // appears.
    std::string& shown = ctx.memory().get_or_insert(id, std::string(text));
    if (shown != text) {
        const bool pressing = ctx.pointer_primary_down();
        // In the release's own frame the button is already up but its event is still in the log,
        // and the widgets below may yet react to it, so that frame waits too.
        if (!pressing && !primary_button_changed(ctx.input())) {
            shown = text;
        } else if (!pressing) {
            ctx.request_repaint();  // the release's frame is over: the next one shows the note as it is
        }
    }
    if (!shown.empty()) (void)status_line(ui, shown);
}

// The provider's id is mixed in, so the same field on two cards keeps separate focus and memory.
toolkit::Id field_id(std::string_view name, std::string_view provider_id) {
    return toolkit::Id::make(name).with(provider_id);
}

}  // namespace vellumary::providers_view
