// The file form of the settings: one table of the 44 members drives both the writer and the reader.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>

#include "core/settings/settings.h"

namespace vellumary {

namespace {

using ReadResult = std::expected<void, json::Error>;
using Day = std::optional<std::chrono::year_month_day>;

ReadResult failed(json::Error error) { return std::unexpected(std::move(error)); }

// Moves the value into the target on success and passes the error on otherwise, leaving the target
// as it was. T is deduced from both arguments, so a json reader whose value type differs from the
// member's type does not compile.
template <typename T>
ReadResult assign(std::expected<T, json::Error> read, T& target) {
    if (!read) return failed(std::move(read.error()));
    target = std::move(*read);
    return {};
}

// ---- Values by type ----

ReadResult read_value(const json::Value& value, bool& target) { return assign(json::read_bool(value), target); }
// The overload is picked by the member's exact type, because a non-const reference does not bind
// to a converted value. A table row for a member of a new type therefore needs its own read_value
// and write_value here before it compiles.
ReadResult read_value(const json::Value& value, uint32_t& target) { return assign(json::read_u32(value), target); }
ReadResult read_value(const json::Value& value, double& target) { return assign(json::read_f64(value), target); }
ReadResult read_value(const json::Value& value, std::string& target) { return assign(json::read_string(value), target); }
// An optional number has its own reader, so that a member without a value can be told from one
// that holds 0.
ReadResult read_value(const json::Value& value, std::optional<double>& target) {
    return assign(json::read_optional_f64(value), target);
}
ReadResult read_value(const json::Value& value, std::optional<std::string>& target) {
    return assign(json::read_optional_string(value), target);
}
ReadResult read_value(const json::Value& value, std::set<std::string>& target) {
    return assign(json::read_string_set(value), target);
}
// The nested types go through their public deserialize functions, so a provider map read here
// follows the same rules as one read by any other caller.
ReadResult read_value(const json::Value& value, std::map<std::string, ProviderConfig>& target) {
    return assign(ProviderConfig::deserialize(value), target);
}
ReadResult read_value(const json::Value& value, std::vector<GlossaryEntry>& target) {
    return assign(GlossaryEntry::deserialize(value), target);
}
ReadResult read_value(const json::Value& value, SpeechSettings& target) {
    return assign(SpeechSettings::deserialize(value), target);
}
// The one lenient member: anything but an existing day gives none.
ReadResult read_value(const json::Value& value, Day& target) {
    // Success is returned whatever the day was, so a damaged date costs only this member and does
    // not make the whole settings file unparsable.
    target = json::read_day(value);
    return {};
}

// These overloads mirror the read_value set, and the table pairs the two by member type. Whatever
// a writer produces for a type has to be accepted by the reader of that type, or a file just saved
// would fail at the next load.
void write_value(json::Writer& writer, bool value) { writer.boolean(value); }
void write_value(json::Writer& writer, uint32_t value) { writer.unsigned_integer(value); }
void write_value(json::Writer& writer, double value) { writer.number(value); }
void write_value(json::Writer& writer, const std::string& value) { writer.string(value); }
void write_value(json::Writer& writer, const std::optional<double>& value) { writer.optional_number(value); }
void write_value(json::Writer& writer, const std::optional<std::string>& value) { writer.optional_string(value); }
void write_value(json::Writer& writer, const std::set<std::string>& texts) {
    writer.begin_array();
    // A set iterates in sorted order, so equal sets give the same array whatever order their texts
    // were added in.
    for (const std::string& text : texts) writer.string(text);
    writer.end_array();
}
void write_value(json::Writer& writer, const std::map<std::string, ProviderConfig>& providers) {
    writer.begin_object();
    // Providers come out sorted by id. The member names below have to equal those in
    // provider_fields, since read_provider finds the values by these names.
    for (const auto& [id, config] : providers) {
        writer.key(id).begin_object();
        writer.key("model").optional_string(config.model);
        writer.key("is_enabled").boolean(config.is_enabled);
        writer.key("has_api_key").boolean(config.has_api_key);
        writer.key("base_url").optional_string(config.base_url);
        writer.key("key_host").optional_string(config.key_host);
        writer.end_object();
    }
    writer.end_object();
}
void write_value(json::Writer& writer, const std::vector<GlossaryEntry>& entries) {
    writer.begin_array();
    // The entries keep the order of the vector, and GlossaryEntry::deserialize restores that same
    // order; nothing is sorted or merged.
    for (const GlossaryEntry& entry : entries) {
        writer.begin_object();
        writer.key("source_term").string(entry.source_term);
        writer.key("target_term").string(entry.target_term);
        writer.end_object();
    }
    writer.end_array();
}
void write_value(json::Writer& writer, const SpeechSettings& speech) {
    writer.begin_object();
    // VoiceChoice::serialize writes the key itself, so no writer.key call goes before it. The two
    // names have to match speech_fields.
    VoiceChoice::serialize(writer, "stt", speech.stt);
    VoiceChoice::serialize(writer, "tts", speech.tts);
    writer.end_object();
}
void write_value(json::Writer& writer, const Day& day) {
    if (!day) {
        writer.null();
        return;
    }
    // The casts to plain integers make the zero padding apply to numbers rather than to chrono
    // types. The 7th of March 2025 becomes "2025-03-07".
    writer.string(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day->year()), static_cast<unsigned>(day->month()),
                              static_cast<unsigned>(day->day())));
}

// ---- The member table ----

struct Field {
    // The JSON key of the member, used by the writer directly and by the reader through
    // field_names.
    std::string_view name;
    // Plain function pointers, not std::function, so that the table can be a compile-time
    // constant.
    ReadResult (*read)(Settings&, const json::Value&);
    void (*write)(json::Writer&, const Settings&);
    // Decides from the whole record whether the key is put into the file at all; the reader does
    // not consult it.
    bool (*written)(const Settings&);  // null: always written
};

// Builds a row from a pointer to a member. As the pointer is a template argument, the lambdas
// capture nothing, which is what lets them convert to function pointers. The member's type then
// selects the matching read_value and write_value.
template <auto Member>
constexpr Field field(std::string_view name, bool (*written)(const Settings&) = nullptr) {
    return {name, [](Settings& settings, const json::Value& value) { return read_value(value, settings.*Member); },
            [](json::Writer& writer, const Settings& settings) { write_value(writer, settings.*Member); }, written};
}

// The order of the rows is the order of the keys in the file. A condition may leave out only the
// value that a fresh Settings holds, because deserialize starts from one and an absent key changes
// nothing in it. For example, preconnect is left out while true, so true has to stay its default;
// legacy_secrets_attempts is left out at 0.
constexpr std::array fields = {
    field<&Settings::auto_start_with_os>("auto_start_with_os"),
    field<&Settings::start_minimized>("start_minimized"),
    field<&Settings::default_target_language>("default_target_language"),
    field<&Settings::default_source_language>("default_source_language"),
    field<&Settings::default_provider>("default_provider"),
    field<&Settings::system_prompt>("system_prompt"),
    field<&Settings::strip_html_xml_tags>("strip_html_xml_tags"),
    field<&Settings::auto_translate_on_clipboard>("auto_translate_on_clipboard"),
    field<&Settings::auto_backup_translations>("auto_backup_translations"),
    field<&Settings::backup_directory_path>("backup_directory_path"),
    field<&Settings::backup_retention_days>("backup_retention_days"),
    field<&Settings::backup_retention_confirmed>("backup_retention_confirmed"),
    field<&Settings::clipboard_max_size_kb>("clipboard_max_size_kb"),
    field<&Settings::double_copy_threshold_ms>("double_copy_threshold_ms"),
    field<&Settings::hotkey>("hotkey"),
    field<&Settings::improve_hotkey>("improve_hotkey"),
    field<&Settings::replace_hotkey>("replace_hotkey"),
    field<&Settings::auto_copy_on_hotkey>("auto_copy_on_hotkey"),
    field<&Settings::interface_language>("interface_language"),
    field<&Settings::ollama_server_url>("ollama_server_url"),
    field<&Settings::window_x>("window_x"),
    field<&Settings::window_y>("window_y"),
    field<&Settings::window_width>("window_width"),
    field<&Settings::window_height>("window_height"),
    field<&Settings::improve_prompt>("improve_prompt"),
    field<&Settings::auto_speak_after_translation>("auto_speak_after_translation"),
    field<&Settings::providers>("providers"),
    field<&Settings::theme_variant>("theme_variant"),
    field<&Settings::translation_tone>("translation_tone"),
    field<&Settings::glossary_entries>("glossary_entries"),
    field<&Settings::bidirectional_secondary_language>("bidirectional_secondary_language"),
    field<&Settings::auto_copy_translation>("auto_copy_translation"),
    field<&Settings::settings_version>("settings_version"),
    field<&Settings::update_prompt_last_shown_on>("update_prompt_last_shown_on"),
    field<&Settings::onboarding_offered>("onboarding_offered"),
    field<&Settings::ollama_vision_model>("ollama_vision_model"),
    field<&Settings::image_send_acknowledged>("image_send_acknowledged"),
    field<&Settings::legacy_secrets_imported>("legacy_secrets_imported",
                                              [](const Settings& s) { return s.legacy_secrets_imported; }),
    field<&Settings::legacy_secrets_attempts>("legacy_secrets_attempts",
                                              [](const Settings& s) { return s.legacy_secrets_attempts != 0; }),
    field<&Settings::legacy_claims_checked>("legacy_claims_checked",
                                            [](const Settings& s) { return s.legacy_claims_checked; }),
    field<&Settings::legacy_secrets_skip>("legacy_secrets_skip",
                                          [](const Settings& s) { return !s.legacy_secrets_skip.empty(); }),
    field<&Settings::preconnect>("preconnect", [](const Settings& s) { return !s.preconnect; }),
    field<&Settings::translate_while_typing>("translate_while_typing",
                                             [](const Settings& s) { return s.translate_while_typing; }),
    field<&Settings::speech>("speech", [](const Settings& s) { return !SpeechSettings::is_default(s.speech); }),
};
// Counts the rows of the table, not the members of the struct. A new member of Settings needs a
// row above and a higher number here; without a row it would be neither saved nor loaded.
static_assert(fields.size() == 44);

// Derived from the table at compile time, so position i here and row i of fields are the same
// member. Settings::deserialize relies on this when it uses the index of a matched name to pick
// the row.
constexpr std::array<std::string_view, fields.size()> field_names = [] {
    std::array<std::string_view, fields.size()> names{};
    for (size_t index = 0; index < fields.size(); ++index) names[index] = fields[index].name;
    return names;
}();

// The position of each name is the case number in read_provider: "model" is 0 and "base_url" is 3.
// Reordering the names without the cases would put values into the wrong members.
constexpr std::array<std::string_view, 5> provider_fields = {"model", "is_enabled", "has_api_key", "base_url",
                                                             "key_host"};
constexpr std::array<std::string_view, 2> glossary_fields = {"source_term", "target_term"};
constexpr std::array<std::string_view, 2> speech_fields = {"stt", "tts"};

std::expected<ProviderConfig, json::Error> read_provider(const json::Value& value) {
    // Starts from the default provider, so a member that is not read keeps its default.
    ProviderConfig config;
    auto read = json::read_record(value, "struct ProviderConfig", provider_fields,
                                  [&](size_t index, const json::Value& member) -> ReadResult {
                                      switch (index) {
                                          case 0: return read_value(member, config.model);
                                          case 1: return read_value(member, config.is_enabled);
                                          case 2: return read_value(member, config.has_api_key);
                                          case 3: return read_value(member, config.base_url);
                                          // Stands for index 4, "key_host". A sixth name in
                                          // provider_fields would land here too unless it gets a
                                          // case of its own.
                                          default: return read_value(member, config.key_host);
                                      }
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return config;
}

std::expected<GlossaryEntry, json::Error> read_glossary_entry(const json::Value& value) {
    GlossaryEntry entry;
    auto read = json::read_record(value, "struct GlossaryEntry", glossary_fields,
                                  [&](size_t index, const json::Value& member) {
                                      // Both members have the same type, so the conditional yields
                                      // a reference to the chosen one and the value is read
                                      // straight into it. Index 0 is "source_term", index 1
                                      // "target_term".
                                      return read_value(member, index == 0 ? entry.source_term : entry.target_term);
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return entry;
}

}  // namespace

// Reads the map of provider id to configuration. Ids are taken as they stand, without a check
// against known providers.
std::expected<std::map<std::string, ProviderConfig>, json::Error> ProviderConfig::deserialize(const json::Value& value) {
    auto members = json::read_object(value, "a map");
    if (!members) return std::unexpected(std::move(members.error()));
    std::map<std::string, ProviderConfig> providers;
    for (const json::Member& member : members->get()) {
        auto config = read_provider(member.value);
        // One bad provider fails the whole map; it is not skipped, and the providers read before
        // it are dropped.
        if (!config) return std::unexpected(std::move(config.error()));
        // If an id occurs twice among the members, the later one replaces the earlier as a whole;
        // the two are not merged.
        providers.insert_or_assign(member.name, std::move(*config));
    }
    return providers;
}

std::expected<std::vector<GlossaryEntry>, json::Error> GlossaryEntry::deserialize(const json::Value& value) {
    auto elements = json::read_array(value, "a sequence");
    if (!elements) return std::unexpected(std::move(elements.error()));
    std::vector<GlossaryEntry> entries;
    entries.reserve(elements->get().size());
    for (const json::Value& element : elements->get()) {
        auto entry = read_glossary_entry(element);
        // As with the providers, a single bad entry gives an error instead of a shorter glossary.
        if (!entry) return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The condition of the "speech" row in the table: the key is written only when either choice
// differs from a default-constructed SpeechSettings.
bool SpeechSettings::is_default(const SpeechSettings& speech) { return speech == SpeechSettings{}; }

std::expected<SpeechSettings, json::Error> SpeechSettings::deserialize(const json::Value& value) {
    SpeechSettings speech;
    auto read = json::read_record(value, "struct SpeechSettings", speech_fields,
                                  [&](size_t index, const json::Value& member) -> ReadResult {
                                      // The index selects both the kind and the target below, and
                                      // the two have to agree. The kind supplies the defaults for
                                      // missing members: a "tts" object without a model gets
                                      // "gpt-audio-1.5", not the dictation model.
                                      const SpeechKind kind = index == 0 ? SpeechKind::Dictation : SpeechKind::ReadAloud;
                                      return assign(VoiceChoice::deserialize(member, kind),
                                                    index == 0 ? speech.stt : speech.tts);
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return speech;
}

std::string Settings::serialize(const Settings& settings) {
    json::Writer writer;
    writer.begin_object();
    for (const Field& member : fields) {
        // Tested before the key is written, because a key already in the output would need a value
        // after it.
        if (member.written != nullptr && !member.written(settings)) continue;
        writer.key(member.name);
        member.write(writer, settings);
    }
    writer.end_object();
    // The finished text is moved out of the writer, which is not used again.
    return std::move(writer).take();
}

// Reads all or nothing: if the record fails, the caller gets the error and no partly filled
// Settings. What to do with the unusable text is left to the caller.
std::expected<Settings, json::Error> Settings::deserialize(std::string_view text) {
    return json::read(text, [](const json::Value& root) -> std::expected<Settings, json::Error> {
        Settings settings;
        auto read = json::read_record(root, "struct Settings", field_names,
                                      [&](size_t index, const json::Value& value) {
                                          // The index comes from field_names and so leads to the
                                          // row with the same name, whose function reads the value
                                          // into its own member.
                                          return fields[index].read(settings, value);
                                      });
        if (!read) return std::unexpected(std::move(read.error()));
        return settings;
    });
}

}  // namespace vellumary
