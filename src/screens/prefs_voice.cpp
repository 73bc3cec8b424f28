/*
 * Draws the speech controls of one direction and edits that direction's choice in place. The
 * controls run from tier to engine to model to voice, and each reads the choice as the ones above
 * it left it, so a new tier or engine already decides what the lower controls offer in the same
 * frame. Picks replace the whole choice through one helper that notes real differences, while a
 * typed model is written directly and counts as a change only when its field is left. The caller
 * learns of a change through the returned flag alone.
 */
#include "src/screens/prefs_voice.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/segmented.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

namespace {


constexpr float title_size = 13.5f;
constexpr float block_gap = 8;
// Compared exactly with an engine's provider; a match puts the language entry ahead of the voices.
constexpr std::string_view language_voice_provider = "OpenAI";

struct Direction {
    std::string_view title;
    std::string_view model_field;  // the name of the typed model's field
};

Direction direction(SpeechKind kind) {
    if (kind == SpeechKind::Dictation) return {i18n::tr("SpeechMicrophone"), "prefs-speech-stt-model"};
    return {i18n::tr("SpeechSpeaker"), "prefs-speech-tts-model"};
}

// Builds the accessible name of a control: title "A" and a translated "B" give "A: B". The title
// tells the same control of the two directions apart.
std::string titled(std::string_view title, std::string_view key) {
    std::string out(title);
    out += ": ";
    out += i18n::tr(key);
    return out;
}

void label_of(toolkit::Ui& ui, std::string_view key) { (void)field_label(ui, i18n::tr(key)); }

// A row whose paid is 1 belongs to the Paid tier, and one with another value to Free: paid 0 with
// Free compares false == false and matches.
bool offered(const SpeechEngine& row, SpeechKind kind, VoiceTier tier) {
    return row.kind == kind && (row.paid == 1) == (tier == VoiceTier::Paid);
}

// The catalogue rows of this direction and tier, in catalogue order.
std::vector<const SpeechEngine*> engine_rows(SpeechKind kind, VoiceTier tier) {
    // The rows point into engines::ENGINES; nothing is copied.
    std::vector<const SpeechEngine*> rows;
    for (const SpeechEngine& row : engines::ENGINES) {
        if (offered(row, kind, tier)) rows.push_back(&row);
    }
    return rows;
}

// An item that is not in the list gives 0, the same as the first item, so a caller who must tell
// them apart has to check beforehand.
std::size_t position_of(std::span<const std::string_view> items, std::string_view item) {
    const auto found = std::ranges::find(items, item);
    return found == items.end() ? 0 : static_cast<std::size_t>(found - items.begin());
}

// Free (segment 0) and Paid (segment 1); the tier of the segment activated in this frame.
std::optional<VoiceTier> tier_selector(toolkit::Ui& ui, VoiceTier tier) {
    const std::array<std::string_view, 2> labels = {i18n::tr("ModelPickerFree"), i18n::tr("SpeechPaid")};
    const float segment = widgets::segment_width(ui.ctx().fonts(), labels);
    const auto picked = widgets::segmented(ui, segment, labels, tier == VoiceTier::Free ? 0 : 1);
    if (!picked) return std::nullopt;
    return *picked == 0 ? VoiceTier::Free : VoiceTier::Paid;
}

// The typed model: written as typed; a change once the field loses the focus after an edit.
bool typed_model(toolkit::Ui& ui, const Direction& dir, float width, std::string& model) {
    const toolkit::Id id = widgets::text_input_id(dir.model_field);
    const auto r = widgets::text_field(ui, width, id, model, i18n::tr("SpeechModelHint"), titled(dir.title, "UsageColModel"),
                                       false, false);
    // The flag lives in the UI memory under the field's id, because an edit and the loss of focus
    // usually fall in different frames.
    bool& edited = ui.ctx().memory().get_or_insert(id.with("edited-since-focus"), false);
    edited = edited || r.changed;
    if (!r.lost_focus) return false;
    // Reads and clears the flag together: typing and then leaving gives true once, and entering
    // and leaving again without typing gives false.
    return std::exchange(edited, false);
}

}  // namespace

bool voice_section(toolkit::Ui& ui, SpeechKind kind, SpeechSettings& speech) {
    VoiceChoice& choice = kind == SpeechKind::Dictation ? speech.stt : speech.tts;
    const Direction dir = direction(kind);
    const float width = dropdown_width(ui.available_size().x);
    bool changed = false;
    const auto take = [&](VoiceChoice next) {
        // The comparison must come before the move. The flag is only ever raised, so a later pick
        // of the same value does not hide an earlier change.
        changed = changed || next != choice;
        choice = std::move(next);
    };

    (void)widgets::label(ui, dir.title, widgets::strong(title_size), widgets::current_palette(ui.ctx()).text);
    // Activating the tier already in use is ignored; otherwise it would replace the engine, model
    // and voice with those of the tier's first row. front() needs at least one catalogue row for
    // each direction and tier.
    if (const auto tier = tier_selector(ui, choice.tier); tier && *tier != choice.tier) {
        take(VoiceChoice::for_engine(*engine_rows(kind, *tier).front()));
    }

    label_of(ui, "SpeechProvider");
    const auto rows = engine_rows(kind, choice.tier);
    const std::string_view resolved_id = engines::resolve(choice, kind).engine.id;
    std::vector<std::string_view> names;
    std::size_t current = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        names.push_back(rows[i]->label);
        if (rows[i]->id == resolved_id) current = i;
    }
    if (const auto picked = widgets::dropdown(ui, titled(dir.title, "SpeechProvider"), current, names, width)) {
        take(VoiceChoice::for_engine(*rows[*picked]));
    }

    // Resolved again because the engine pick above may have replaced the choice.
    const engines::Resolved resolved = engines::resolve(choice, kind);
    const SpeechEngine& engine = resolved.engine;
    ui.add_space(block_gap);
    label_of(ui, "UsageColModel");
    if (engine.any_model == 1) {
        // typed_model() must stay on the left of the ||: on the right, an earlier change in this
        // frame would skip the call and the field would not be drawn.
        changed = typed_model(ui, dir, width, choice.model) || changed;
    } else if (const auto picked = widgets::dropdown(ui, titled(dir.title, "UsageColModel"),
                                                     position_of(engine.models, resolved.model), engine.models,
                                                     width)) {
        VoiceChoice next = choice;
        next.model = std::string(engine.models[*picked]);
        take(std::move(next));
    }

    if (kind == SpeechKind::ReadAloud && !engine.voices.empty()) {
        ui.add_space(block_gap);
        label_of(ui, "SectionVoice");
        const bool language_first = engine.provider == language_voice_provider;
        std::vector<std::string> entries;
        if (language_first) entries.emplace_back(i18n::tr("SpeechVoiceLanguage"));
        entries.insert(entries.end(), engine.voices.begin(), engine.voices.end());
        const auto listed = choice.listed_voice(engine.voices);
        // The language entry shifts the voices by one: the second voice is row 2 with it and row 1
        // without. No listed voice selects row 0.
        const std::size_t selected = listed ? position_of(engine.voices, *listed) + (language_first ? 1 : 0) : 0;
        if (const auto picked = widgets::dropdown(ui, titled(dir.title, "SectionVoice"), selected, entries, width)) {
            // The first entry leaves the voice to the engine, whatever it shows.
            VoiceChoice next = choice;
            next.voice = *picked == 0 ? std::nullopt : std::optional(entries[*picked]);
            take(std::move(next));
        }
    }
    return changed;
}

}  // namespace vellumary::prefs_view
