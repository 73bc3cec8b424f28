/*
 * Converts voice choices to and from JSON and finds the engine and model that a choice stands for.
 * Reading is lenient about the values of the members, so a stored choice may name an engine or
 * model that is not in the ENGINES table. The resolve function settles that at the time of use: it
 * picks a table row by kind, tier and engine, then a model which that row accepts. The stored
 * choice itself is not changed by this.
 */
#include "core/settings/speech_engines.h"

#include <algorithm>

namespace vellumary {

namespace {

constexpr std::string_view default_engine = "openai";
constexpr std::string_view default_dictation_model = "gpt-transcribe";
constexpr std::string_view default_read_aloud_model = "gpt-audio-1.5";
constexpr std::string_view free_tier_text = "free";

constexpr std::array<std::string_view, 4> voice_choice_fields = {"tier", "engine", "model", "voice"};

// A value that is not a string gives an empty text instead of an error, so it does not fail the
// settings around it.
std::string text_or_empty(const json::Value& value) {
    const std::string* text = value.string();
    return text == nullptr ? std::string() : *text;
}

}  // namespace

VoiceChoice VoiceChoice::default_for(SpeechKind kind) {
    const std::string_view model = kind == SpeechKind::Dictation ? default_dictation_model : default_read_aloud_model;
    return {VoiceTier::Paid, std::string(default_engine), std::string(model), std::nullopt};
}

VoiceChoice VoiceChoice::for_engine(const SpeechEngine& row) {
    const VoiceTier tier = row.paid == 1 ? VoiceTier::Paid : VoiceTier::Free;
    // An engine without a model list gives an empty model name.
    std::string model = row.models.empty() ? std::string() : std::string(row.models.front());
    return {tier, std::string(row.id), std::move(model), std::nullopt};
}

// The result is a view into this choice's own voice, not into the list, so it must not outlive the
// choice.
std::optional<std::string_view> VoiceChoice::listed_voice(std::span<const std::string_view> voices) const {
    if (!voice || std::ranges::find(voices, *voice) == voices.end()) return std::nullopt;
    return *voice;
}

void VoiceChoice::serialize(json::Writer& writer, std::string_view name, const VoiceChoice& choice) {
    writer.key(name).begin_object();
    writer.key("tier").string(choice.tier == VoiceTier::Free ? "free" : "paid");
    writer.key("engine").string(choice.engine);
    writer.key("model").string(choice.model);
    // Left out when no voice is chosen; reading then keeps the none that default_for sets.
    if (choice.voice) writer.key("voice").string(*choice.voice);
    writer.end_object();
}

std::expected<VoiceChoice, json::Error> VoiceChoice::deserialize(const json::Value& value, SpeechKind kind) {
    // Missing members take the default of the choice's own direction, so that a read-aloud choice
    // never inherits the dictation model.
    VoiceChoice choice = default_for(kind);
    auto read = json::read_record(value, "struct VoiceChoice", voice_choice_fields,
                                  [&](size_t index, const json::Value& member) -> std::expected<void, json::Error> {
                                      switch (index) {
                                          case 0: {
                                              const std::string* tier = member.string();
                                              // Only the exact text "free" selects the free tier.
                                              // "Free", null or a number all read as paid.
                                              const bool free = tier != nullptr && *tier == free_tier_text;
                                              choice.tier = free ? VoiceTier::Free : VoiceTier::Paid;
                                              break;
                                          }
                                          // A member that is present but not a string becomes
                                          // empty; only a missing one keeps the default.
                                          case 1: choice.engine = text_or_empty(member); break;
                                          case 2: choice.model = text_or_empty(member); break;
                                          default:
                                              choice.voice = member.string() ? std::optional(*member.string())
                                                                             : std::nullopt;
                                      }
                                      return {};
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return choice;
}

}  // namespace vellumary

namespace vellumary::engines {

namespace {

const SpeechEngine& row_for(const VoiceChoice& choice, SpeechKind kind) {
    const SpeechEngine* fallback = nullptr;
    for (const SpeechEngine& row : ENGINES) {
        if (row.kind != kind) continue;
        if (choice.tier == VoiceTier::Free) {
            // The free tier takes the first free row of the kind and ignores the engine named in
            // the choice.
            if (row.paid == 0) return row;
            continue;
        }
        if (row.paid == 0) continue;
        if (row.id == choice.engine) return row;
        // Only remembered, because a later row may still match the chosen engine exactly.
        if (fallback == nullptr && row.id == default_engine) fallback = &row;
    }
    // For each kind, ENGINES has to hold a free row and a paid row with the default engine's id;
    // without them there is no row to return here.
    return *fallback;
}

}  // namespace

Resolved resolve(const VoiceChoice& choice, SpeechKind kind) {
    const SpeechEngine& row = row_for(choice, kind);
    // A row with any_model set accepts the name as it stands, listed or not. Other rows replace an
    // unlisted name with their first model, so they need at least one.
    if (row.any_model == 1 || std::ranges::find(row.models, choice.model) != row.models.end()) {
        return {row, choice.model};
    }
    return {row, row.models.front()};
}

}  // namespace vellumary::engines
