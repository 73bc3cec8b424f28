// Reading the former settings document into its record, with the former version's own rules
// for each kind of member.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/unicode.h"
#include "core/json/selective.h"
#include "core/legacy/legacy.h"

namespace vellumary {

namespace {

using Outcome = std::expected<void, json::Error>;

// The position of a name here is its field number: root_field returns it, read_legacy_field
// switches on it, and the array form uses the same numbers. "windowX" sits at 21, "providers" at
// 27, "glossaryEntries" at 30. A name inserted or moved shifts those after it, so the switch and
// the four index constants below have to change with it.
constexpr std::array<std::string_view, 38> legacy_names = {
    "autoStartWithOs",         "startMinimized",
    "defaultTargetLanguage",   "defaultProvider",
    "systemPrompt",            "stripHtmlXmlTags",
    "autoTranslateOnClipboard", "autoBackupTranslations",
    "backupDirectoryPath",     "backupRetentionDays",
    "clipboardMaxSizeKb",      "doubleCopyThresholdMs",
    "hotkeyKeyCode",           "hotkeyModifiers",
    "improveHotkeyKeyCode",    "improveHotkeyModifiers",
    "replaceHotkeyKeyCode",    "replaceHotkeyModifiers",
    "autoCopyOnHotkey",        "interfaceLanguage",
    "ollamaServerUrl",         "windowX",
    "windowY",                 "windowWidth",
    "windowHeight",            "improvePrompt",
    "autoSpeakAfterTranslation", "providers",
    "themeVariant",            "translationTone",
    "glossaryEntries",         "bidirectionalSecondaryLanguage",
    "autoCopyTranslation",     "settingsVersion",
    "updatePromptLastShownOn", "onboardingOffered",
    "ollamaVisionModel",       "imageSendAcknowledged",
};
// LegacyProvider::deserialize reads index 0 as the model, 1 as the enabled flag and any other as
// the key flag, so a name added here needs a branch of its own there.
constexpr std::array<std::string_view, 3> provider_names = {"model", "isEnabled", "hasApiKey"};
constexpr std::array<std::string_view, 2> glossary_names = {"sourceTerm", "targetTerm"};

// Taking a json::Error by value lets a reader pass on an error it received or build one in place
// from braces, with text and position.
Outcome failed(json::Error error) { return std::unexpected(std::move(error)); }

// These follow legacy_names by hand. If this one pointed elsewhere, read_by_the_record would drop
// the entries of the real provider map before read_providers could see them.
constexpr size_t providers_field = 27;
constexpr size_t glossary_field = 30;
// The range includes both ends and has to cover the same fields that read_legacy_field hands to
// read_lenient.
constexpr size_t first_lenient_field = 21;  // windowX to windowHeight
constexpr size_t last_lenient_field = 24;

// The field of the record that a step from the root leads to; none for an unknown name.
std::optional<size_t> root_field(const json::PathStep& step) {
    // In the array form the index is the field number itself, with no upper check: index 38
    // matches none of the special fields below, so only the contents of such an element are
    // dropped, not the element.
    if (!step.in_object) return step.index;
    // The match is exact, including case; a name spelled differently counts as unknown.
    const auto found = std::ranges::find(legacy_names, step.name);
    if (found == legacy_names.end()) return std::nullopt;
    return static_cast<size_t>(found - legacy_names.begin());
}

// The members of a nested record (a provider entry, a glossary element) that it reads; its array
// form keeps every element, so that one too many is still found.
template <size_t N>
bool kept_in_record(const std::array<std::string_view, N>& names, const json::PathStep& step) {
    return !step.in_object || std::ranges::find(names, step.name) != names.end();
}

// What the reading below looks at. The rest (unknown members, the contents of a container where
// a flag, text or whole number belongs) is read as JSON and dropped unbuilt, so that a file of
// tiny ignored values costs no more memory than its text.
bool read_by_the_record(std::span<const json::PathStep> path, const json::PathStep& step) {
    // The root's members by name; the array form keeps every element, so that one too many is found.
    if (path.empty()) return kept_in_record(legacy_names, step);
    // `path` leads to the container being read and `step` is the member in question. For
    // {"providers":{"Gemini":{"model":"x"}}} the questions are "providers" with an empty path,
    // "Gemini" with a path of one step, and "model" with a path of two.
    const auto field = root_field(path.front());
    if (!field) return false;
    // A number that is not one is written out whole in its error text.
    if (*field >= first_lenient_field && *field <= last_lenient_field) return true;
    if (*field == providers_field) {
        // Elements of an array in this place need no building, since read_providers refuses
        // anything but an object or null.
        if (path.size() == 1) return step.in_object;  // the entries of the map
        if (path.size() == 2) return kept_in_record(provider_names, step);
        // Deeper values would lie inside a model text or a flag, where a container is the wrong
        // type whatever it holds.
        return false;
    }
    if (*field == glossary_field) {
        // The reverse of the provider map: read_glossary takes an array or null, so the members of
        // an object here are dropped.
        if (path.size() == 1) return !step.in_object;  // the elements of the list
        if (path.size() == 2) return kept_in_record(glossary_names, step);
        return false;
    }
    // Every other known field is a flag, a text or a whole number, so nothing inside a container
    // there is of use.
    return false;
}

// Each reader stores into `target` and passes a failure on.
Outcome read_flag(const json::Value& value, bool& target) {
    // The target is written only after a successful read, so a failure leaves the value it had,
    // here the default from Legacy::defaults.
    auto flag = json::read_bool(value);
    if (!flag) return failed(std::move(flag.error()));
    target = *flag;
    return {};
}

Outcome read_text(const json::Value& value, std::optional<std::string>& target) {
    // The result has two layers: the outer one is failure, the inner one a text that may be
    // missing. Both are told apart here, and a missing text overwrites what the target held.
    auto text = json::read_optional_string(value);
    if (!text) return failed(std::move(text.error()));
    target = std::move(*text);
    return {};
}

Outcome read_whole(const json::Value& value, int32_t& target) {
    // Negative numbers pass, as the target is signed; count_or replaces them by the default during
    // conversion.
    auto number = json::read_i32(value);
    if (!number) return failed(std::move(number.error()));
    target = *number;
    return {};
}

Outcome read_key_number(const json::Value& value, uint16_t& target) {
    // The upper bound of 65535 is what keeps the cast below lossless: without it 65536 would turn
    // into key code 0.
    auto number = json::read_unsigned(value, std::numeric_limits<uint16_t>::max(), "u16");
    if (!number) return failed(std::move(number.error()));
    target = static_cast<uint16_t>(*number);
    return {};
}

// Any number, or the three texts the former writer used for values that are no numbers.
Outcome read_lenient(const json::Value& value, double& target) {
    // Numbers are tried first, then the three texts; all else is an error, so `null` is refused
    // here although the text fields can be without a value. A quoted number such as "12.5" is
    // refused too.
    if (auto number = value.number()) {
        target = *number;
        return {};
    }
    if (const std::string* text = value.string()) {
        // The spelling has to match exactly. The value stays in the record as it is until finite()
        // in the conversion turns it into no position or the default size.
        if (*text == "NaN") {
            target = std::numeric_limits<double>::quiet_NaN();
            return {};
        }
        if (*text == "Infinity" || *text == "-Infinity") {
            const double infinity = std::numeric_limits<double>::infinity();
            target = *text == "Infinity" ? infinity : -infinity;
            return {};
        }
        // The text may hold bytes that are not well-formed; they are replaced so that the message,
        // which import_at_start logs, stays readable.
        std::string quoted = "not a number: ";
        unicode::append_debug_quoted(quoted, *text, unicode::IllFormedBytes::Replaced);
        return failed({std::move(quoted), value.error_position()});
    }
    // A container is written out whole here, which is why read_by_the_record keeps everything
    // below the four window fields.
    return failed({"not a number: " + json::compact_text(value), value.error_position()});
}

Outcome read_providers(const json::Value& value, Legacy& legacy) {
    // No map and an empty map differ in this record, but providers_of turns both into an empty
    // provider list.
    if (value.is_null()) {
        legacy.providers.reset();
        return {};
    }
    const json::Object* members = value.object();
    if (members == nullptr) return failed(json::invalid_type(value, "a map"));
    // The map is filled aside and moved into the record at the end, so one bad entry fails the
    // read without leaving a half-filled map.
    std::map<std::string, std::optional<LegacyProvider>> providers;
    for (const json::Member& member : *members) {
        // Stays without a value for a `null` entry: the name is kept here, and providers_of leaves
        // it out later. The test for null has to come before deserialize, which expects an object
        // or an array.
        std::optional<LegacyProvider> entry;
        if (!member.value.is_null()) {
            auto provider = LegacyProvider::deserialize(member.value);
            if (!provider) return failed(std::move(provider.error()));
            entry = std::move(*provider);
        }
        // A repeated name is no error: the later entry wins.
        providers.insert_or_assign(member.name, std::move(entry));
    }
    // For {"Gemini":{"model":"x"},"Gemini":null} the map now holds "Gemini" without data, as the
    // later null replaced the model. The earlier entry still had to be readable, because each one
    // is parsed before it is stored.
    legacy.providers = std::move(providers);
    return {};
}

Outcome read_glossary(const json::Value& value, Legacy& legacy) {
    if (value.is_null()) {
        legacy.glossary_entries.reset();
        return {};
    }
    const json::Array* elements = value.array();
    if (elements == nullptr) return failed(json::invalid_type(value, "a sequence"));
    std::vector<std::optional<LegacyGlossaryEntry>> entries;
    entries.reserve(elements->size());
    for (const json::Value& element : *elements) {
        if (element.is_null()) {
            // Adds an element without a value, so the list keeps the length and order of the
            // document; glossary_of drops it later.
            entries.emplace_back();
            continue;
        }
        auto entry = LegacyGlossaryEntry::deserialize(element);
        if (!entry) return failed(std::move(entry.error()));
        entries.emplace_back(std::move(*entry));
    }
    legacy.glossary_entries = std::move(entries);
    return {};
}

// The case numbers are positions in legacy_names, and nothing checks that the two agree. Swapping
// two fields of the same kind would compile and quietly exchange their values.
Outcome read_legacy_field(Legacy& legacy, size_t field, const json::Value& value) {
    switch (field) {
        case 0: return read_flag(value, legacy.auto_start_with_os);
        case 1: return read_flag(value, legacy.start_minimized);
        case 2: return read_text(value, legacy.default_target_language);
        case 3: return read_text(value, legacy.default_provider);
        case 4: return read_text(value, legacy.system_prompt);
        case 5: return read_flag(value, legacy.strip_html_xml_tags);
        case 6: return read_flag(value, legacy.auto_translate_on_clipboard);
        case 7: return read_flag(value, legacy.auto_backup_translations);
        case 8: return read_text(value, legacy.backup_directory_path);
        case 9: return read_whole(value, legacy.backup_retention_days);
        case 10: return read_whole(value, legacy.clipboard_max_size_kb);
        case 11: return read_whole(value, legacy.double_copy_threshold_ms);
        case 12: return read_key_number(value, legacy.hotkey_key_code);
        case 13: return read_key_number(value, legacy.hotkey_modifiers);
        case 14: return read_key_number(value, legacy.improve_hotkey_key_code);
        case 15: return read_key_number(value, legacy.improve_hotkey_modifiers);
        case 16: return read_key_number(value, legacy.replace_hotkey_key_code);
        case 17: return read_key_number(value, legacy.replace_hotkey_modifiers);
        case 18: return read_flag(value, legacy.auto_copy_on_hotkey);
        case 19: return read_text(value, legacy.interface_language);
        case 20: return read_text(value, legacy.ollama_server_url);
        // Cases 21 to 24 are the lenient range named above; a field that moves in or out of it
        // needs the constants changed as well.
        case 21: return read_lenient(value, legacy.window_x);
        case 22: return read_lenient(value, legacy.window_y);
        case 23: return read_lenient(value, legacy.window_width);
        case 24: return read_lenient(value, legacy.window_height);
        case 25: return read_text(value, legacy.improve_prompt);
        case 26: return read_flag(value, legacy.auto_speak_after_translation);
        // The two containers take the whole record instead of one member, since their readers also
        // decide between no value and an empty one.
        case 27: return read_providers(value, legacy);
        case 28: return read_text(value, legacy.theme_variant);
        case 29: return read_text(value, legacy.translation_tone);
        case 30: return read_glossary(value, legacy);
        case 31: return read_text(value, legacy.bidirectional_secondary_language);
        case 32: return read_flag(value, legacy.auto_copy_translation);
        case 33: return read_whole(value, legacy.settings_version);
        case 34: return read_text(value, legacy.update_prompt_last_shown_on);
        case 35: return read_flag(value, legacy.onboarding_offered);
        case 36: return read_text(value, legacy.ollama_vision_model);
        case 37: return read_flag(value, legacy.image_send_acknowledged);
        // An index without a case stores nothing and counts as success, so a name added to the
        // table but not here would be ignored without an error.
        default: return {};
    }
}

std::expected<Legacy, json::Error> read_document(const json::Value& root) {
    // Reading starts from the defaults and overwrites only the members the document has. The array
    // [true] thus sets auto_start_with_os and leaves the other 37 fields as they were.
    Legacy legacy = Legacy::defaults();
    // A document of just `null` is valid and gives the record of an empty one.
    if (root.is_null()) return legacy;
    auto done = json::read_record(root, "struct Legacy", legacy_names, [&](size_t field, const json::Value& value) {
        return read_legacy_field(legacy, field, value);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return legacy;
}

}  // namespace

std::expected<LegacyProvider, json::Error> LegacyProvider::deserialize(const json::Value& value) {
    // Members the entry lacks keep these initial values: {"model":"x"} gives a provider that is
    // not enabled and has no key.
    LegacyProvider provider;
    auto done = json::read_record(value, "struct LegacyProvider", provider_names,
                                  [&](size_t field, const json::Value& member) -> Outcome {
                                      if (field == 0) return read_text(member, provider.model);
                                      if (field == 1) return read_flag(member, provider.is_enabled);
                                      return read_flag(member, provider.has_api_key);
                                  });
    if (!done) return std::unexpected(std::move(done.error()));
    return provider;
}

std::expected<LegacyGlossaryEntry, json::Error> LegacyGlossaryEntry::deserialize(const json::Value& value) {
    LegacyGlossaryEntry entry;
    auto done = json::read_record(value, "struct LegacyGlossaryEntry", glossary_names,
                                  [&](size_t field, const json::Value& member) -> Outcome {
                                      // Index 0 is the source term by the order of glossary_names;
                                      // reordering that table would swap the two sides of every
                                      // entry.
                                      return read_text(member, field == 0 ? entry.source_term : entry.target_term);
                                  });
    if (!done) return std::unexpected(std::move(done.error()));
    return entry;
}

// The struct has initialisers for these members too, and the values from Settings override them,
// so a default changed there also applies to former files that lack the member. Missing texts stay
// without a value here and get their defaults in convert; the three counts keep the struct's 30,
// 200 and 500.
Legacy Legacy::defaults() {
    const Settings settings;
    Legacy legacy;
    legacy.auto_start_with_os = settings.auto_start_with_os;
    legacy.start_minimized = settings.start_minimized;
    legacy.strip_html_xml_tags = settings.strip_html_xml_tags;
    legacy.auto_translate_on_clipboard = settings.auto_translate_on_clipboard;
    legacy.auto_backup_translations = settings.auto_backup_translations;
    legacy.auto_copy_on_hotkey = settings.auto_copy_on_hotkey;
    legacy.auto_speak_after_translation = settings.auto_speak_after_translation;
    legacy.auto_copy_translation = settings.auto_copy_translation;
    legacy.onboarding_offered = settings.onboarding_offered;
    legacy.image_send_acknowledged = settings.image_send_acknowledged;
    legacy.window_width = settings.window_width;
    legacy.window_height = settings.window_height;
    return legacy;
}

std::expected<Legacy, json::Error> Legacy::deserialize(std::string_view text) {
    // The filter decides what is built and read_document reads the result, so a new nested member
    // has to be allowed in the filter as well, or its reader will not see it.
    return json::read(text, read_by_the_record, read_document);
}

}  // namespace vellumary
