/*
 * Pins the exact text that Settings writes and the rules by which it reads text back. Two complete
 * files, one of defaults and one with the optional tail of members filled in, are compared byte
 * for byte with what serialize gives. Round trips then join serialize, deserialize and eq, so a
 * fault in one shows up against the others. The reading tests cover the object form and the
 * positional array form, the values that are accepted as they stand, and the exact message and
 * position of each refusal.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/base/unicode.h"

namespace vellumary {
namespace {

using std::chrono::day;
using std::chrono::year;
using std::chrono::year_month_day;

// The improve prompt as the file spells it.
constexpr std::string_view improve_prompt_json =
    "You are a professional text editor and writing assistant. Transform the given text into a polished, "
    "professional, and courteous version while preserving the original intent and meaning.\\n\\nRules:\\n"
    "1. Fix all spelling, grammar, and punctuation errors\\n"
    "2. Elevate the writing style to a professional, polished level appropriate for business or formal "
    "communication\\n3. Make the tone warm, courteous, and respectful\\n"
    "4. Restructure sentences for clarity and elegance when needed\\n"
    "5. Add appropriate polite formulas if the context calls for it (e.g. a thank-you closing for a request)\\n"
    "6. Keep the same language as the input \xE2\x80\x94 do NOT translate\\n"
    "7. Output ONLY the improved text, nothing else \xE2\x80\x94 no explanations, no alternatives, no quotes";

// The opening members of the default file, up to the system prompt. The prompt is pasted in
// without JSON escaping, which works as long as it holds no character that needs it;
// PromptsAreExact checks that it has no line break.
std::string head() {
    return std::string("{\n"
                       "  \"auto_start_with_os\": false,\n"
                       "  \"start_minimized\": false,\n"
                       "  \"default_target_language\": \"fr\",\n"
                       "  \"default_source_language\": \"auto\",\n"
                       "  \"default_provider\": \"OpenAI\",\n"
                       "  \"system_prompt\": \"") +
           std::string(default_system_prompt) + "\",\n";
}

// Members that are left out while they hold their defaults are absent here: the four legacy_ ones,
// preconnect, translate_while_typing and speech. Whole floating-point values keep ".0", an unset
// optional is written as null, and no line break follows the last brace.
const std::string default_file = head() + R"(  "strip_html_xml_tags": true,
  "auto_translate_on_clipboard": true,
  "auto_backup_translations": false,
  "backup_directory_path": "",
  "backup_retention_days": 30,
  "backup_retention_confirmed": false,
  "clipboard_max_size_kb": 200,
  "double_copy_threshold_ms": 500,
  "hotkey": "F9",
  "improve_hotkey": "",
  "replace_hotkey": "",
  "auto_copy_on_hotkey": true,
  "interface_language": "en",
  "ollama_server_url": "http://localhost:11434",
  "window_x": null,
  "window_y": null,
  "window_width": 560.0,
  "window_height": 520.0,
  "improve_prompt": ")" + std::string(improve_prompt_json) + R"(",
  "auto_speak_after_translation": false,
  "providers": {},
  "theme_variant": "Auto",
  "translation_tone": "Default",
  "glossary_entries": [],
  "bidirectional_secondary_language": null,
  "auto_copy_translation": true,
  "settings_version": 0,
  "update_prompt_last_shown_on": null,
  "onboarding_offered": false,
  "ollama_vision_model": null,
  "image_send_acknowledged": false
})";

// Gives each top-level member a value other than its default, so that a member forgotten by the
// writer, the reader or eq shows up. full_file and the positional test hold the same record as
// text, so a change here has to be made in both of them.
Settings full_record() {
    Settings s;
    s.auto_start_with_os = true;
    s.start_minimized = true;
    s.default_target_language = "de";
    s.default_source_language = "en";
    s.default_provider = "Claude";
    s.system_prompt = "Tab\there, \"quoted\" \xE2\x80\x94 dash\x01";
    s.strip_html_xml_tags = false;
    s.auto_translate_on_clipboard = false;
    s.auto_backup_translations = true;
    s.backup_directory_path = "/home/u/backups";
    // The largest value of an unsigned 32-bit number; one more is refused on reading.
    s.backup_retention_days = 4294967295u;
    s.backup_retention_confirmed = true;
    s.clipboard_max_size_kb = 0;
    s.double_copy_threshold_ms = 250;
    s.hotkey = "Ctrl+Shift+F9";
    s.improve_hotkey = "Alt+I";
    s.replace_hotkey = "Super+R";
    s.auto_copy_on_hotkey = false;
    s.interface_language = "ja";
    s.ollama_server_url = "http://10.0.0.2:11434/";
    s.window_x = -32000.0;
    s.window_y = 12.25;
    s.window_width = 1234.5;
    s.window_height = 800.0;
    s.improve_prompt = "";
    s.auto_speak_after_translation = true;
    // Values in the order model, is_enabled, has_api_key, base_url, key_host. OpenAI is inserted
    // first but written second, because the file lists providers by name.
    s.providers["OpenAI"] = {"gpt-x", true, true, std::nullopt, "https://api.example:443"};
    s.providers["Ollama"] = {std::nullopt, false, false, "http://h/", std::nullopt};
    s.theme_variant = "Dark";
    s.translation_tone = "Formal";
    s.glossary_entries = {{"cat", "Katze"}, {"", ""}};
    // Empty but set, which the file spells "" and not null. The two must stay distinct.
    s.bidirectional_secondary_language = "";
    s.auto_copy_translation = false;
    s.settings_version = 3;
    s.update_prompt_last_shown_on = year_month_day(year(2024), std::chrono::January, day(5));
    s.onboarding_offered = true;
    s.ollama_vision_model = "llava";
    s.image_send_acknowledged = true;
    s.legacy_secrets_imported = true;
    s.legacy_secrets_attempts = 2;
    s.legacy_claims_checked = true;
    // Given out of order on purpose: it is a set, so the file lists "a" before "b".
    s.legacy_secrets_skip = {"b", "a"};
    s.preconnect = false;
    s.translate_while_typing = true;
    // The missing voice is left out of the file entirely, unlike an unset model of a provider,
    // which is written as null.
    s.speech.stt = {VoiceTier::Free, "ollama", "whisper", std::nullopt};
    s.speech.tts.voice = "alloy";
    return s;
}

const std::string full_file = R"({
  "auto_start_with_os": true,
  "start_minimized": true,
  "default_target_language": "de",
  "default_source_language": "en",
  "default_provider": "Claude",
  "system_prompt": "Tab\there, \"quoted\" )" "\xE2\x80\x94" R"( dash\u0001",
  "strip_html_xml_tags": false,
  "auto_translate_on_clipboard": false,
  "auto_backup_translations": true,
  "backup_directory_path": "/home/u/backups",
  "backup_retention_days": 4294967295,
  "backup_retention_confirmed": true,
  "clipboard_max_size_kb": 0,
  "double_copy_threshold_ms": 250,
  "hotkey": "Ctrl+Shift+F9",
  "improve_hotkey": "Alt+I",
  "replace_hotkey": "Super+R",
  "auto_copy_on_hotkey": false,
  "interface_language": "ja",
  "ollama_server_url": "http://10.0.0.2:11434/",
  "window_x": -32000.0,
  "window_y": 12.25,
  "window_width": 1234.5,
  "window_height": 800.0,
  "improve_prompt": "",
  "auto_speak_after_translation": true,
  "providers": {
    "Ollama": {
      "model": null,
      "is_enabled": false,
      "has_api_key": false,
      "base_url": "http://h/",
      "key_host": null
    },
    "OpenAI": {
      "model": "gpt-x",
      "is_enabled": true,
      "has_api_key": true,
      "base_url": null,
      "key_host": "https://api.example:443"
    }
  },
  "theme_variant": "Dark",
  "translation_tone": "Formal",
  "glossary_entries": [
    {
      "source_term": "cat",
      "target_term": "Katze"
    },
    {
      "source_term": "",
      "target_term": ""
    }
  ],
  "bidirectional_secondary_language": "",
  "auto_copy_translation": false,
  "settings_version": 3,
  "update_prompt_last_shown_on": "2024-01-05",
  "onboarding_offered": true,
  "ollama_vision_model": "llava",
  "image_send_acknowledged": true,
  "legacy_secrets_imported": true,
  "legacy_secrets_attempts": 2,
  "legacy_claims_checked": true,
  "legacy_secrets_skip": [
    "a",
    "b"
  ],
  "preconnect": false,
  "translate_while_typing": true,
  "speech": {
    "stt": {
      "tier": "free",
      "engine": "ollama",
      "model": "whisper"
    },
    "tts": {
      "tier": "paid",
      "engine": "openai",
      "model": "gpt-audio-1.5",
      "voice": "alloy"
    }
  }
})";

TEST(SettingsDefaults, PromptsAreExact) {
    // Counted in UTF-16 units. A changed length means the prompt was edited, and default_file then
    // changes with it.
    EXPECT_EQ(unicode::to_utf16(default_system_prompt).size(), 303u);
    const std::string_view marker = "{TARGET_LANGUAGE}";
    const size_t first = default_system_prompt.find(marker);
    ASSERT_NE(first, std::string_view::npos);
    // The marker must occur a second time, so whatever fills in the language has more than one
    // place to replace.
    EXPECT_NE(default_system_prompt.find(marker, first + 1), std::string_view::npos);
    EXPECT_EQ(default_system_prompt.find(marker, default_system_prompt.rfind(marker) + 1), std::string_view::npos);
    EXPECT_EQ(default_system_prompt.find('\n'), std::string_view::npos);
    EXPECT_EQ(unicode::to_utf16(default_improve_prompt).size(), 724u);
    // Four more than the UTF-16 count: each of the two dashes is one unit but three bytes, and 724
    // + 2 * 2 = 728.
    EXPECT_EQ(default_improve_prompt.size(), 728u);
    // Three line breaks surround the "Rules:" heading and one ends each of the first six rules.
    // The seventh rule closes the text without one.
    EXPECT_EQ(std::ranges::count(default_improve_prompt, '\n'), 9);
    EXPECT_FALSE(default_improve_prompt.ends_with('\n'));
}

TEST(SettingsWrite, DefaultRecordIsExact) {
    const std::string written = Settings::serialize(Settings{});
    EXPECT_EQ(written, default_file);
    EXPECT_EQ(written.back(), '}');
}

TEST(SettingsWrite, RecordWithEveryConditionalMemberIsExact) {
    EXPECT_EQ(Settings::serialize(full_record()), full_file);
}

TEST(SettingsWrite, PreconnectOffIsTheLastMember) {
    Settings settings;
    // The members that could follow preconnect are at their defaults and so are not written, which
    // leaves it last.
    settings.preconnect = false;
    EXPECT_TRUE(Settings::serialize(settings).ends_with("  \"image_send_acknowledged\": false,\n  \"preconnect\": false\n}"));
}

TEST(SettingsWrite, AReadAloudVoiceWritesTheWholeSpeechRecord) {
    Settings settings;
    // One changed value is enough for the whole speech record to be written, both halves with
    // their defaults spelled out. The stt half still has no voice member.
    settings.speech.tts.voice = "nova";
    EXPECT_TRUE(Settings::serialize(settings).ends_with(R"(  "speech": {
    "stt": {
      "tier": "paid",
      "engine": "openai",
      "model": "gpt-transcribe"
    },
    "tts": {
      "tier": "paid",
      "engine": "openai",
      "model": "gpt-audio-1.5",
      "voice": "nova"
    }
  }
})"));
}

TEST(SettingsRoundTrip, EditedRecordsReadBackEqual) {
    std::vector<Settings> records = {Settings{}, full_record()};
    Settings dictation_model_in_tts;
    // This is the default model of the other half, stt. It must come back in tts as given and not
    // be replaced by the tts default.
    dictation_model_in_tts.speech.tts.model = "gpt-transcribe";
    records.push_back(dictation_model_in_tts);
    Settings odd_texts;
    // The length is passed because the text starts with a NUL byte, at which a plain literal would
    // end. The five bytes are NUL, 0x1f, 0x7f, a slash and a backslash.
    odd_texts.hotkey = std::string("\0\x1f\x7f/\\", 5);
    odd_texts.providers["\xF0\x9F\x98\x80 id"] = {};
    // 0.1 has no exact binary form, so it comes back equal only if enough digits are written. The
    // next two try a negative zero and a very large value.
    odd_texts.window_x = 0.1;
    odd_texts.window_y = -0.0;
    odd_texts.window_width = 1e300;
    odd_texts.legacy_secrets_attempts = 1;
    records.push_back(odd_texts);
    for (const Settings& record : records) {
        const std::string written = Settings::serialize(record);
        auto read = Settings::deserialize(written);
        ASSERT_TRUE(read) << read.error().text() << "\n" << written;
        EXPECT_TRUE(Settings::eq(*read, record)) << written;
        // Writing the record again must give the same text. This is stricter than eq, which for
        // example takes -0.0 and 0.0 as equal.
        EXPECT_EQ(Settings::serialize(*read), written);
    }
}

// Numbers compare as floating-point values, so the sign of a zero does not matter and a NaN
// differs even from itself. That makes eq(a, a) false for a record with a NaN width. Null is not
// 0.0, and an unset key_host is not an empty one.
TEST(SettingsEq, FollowsMemberRules) {
    Settings a;
    Settings b;
    EXPECT_TRUE(Settings::eq(a, b));
    b.window_x = 0.0;
    EXPECT_FALSE(Settings::eq(a, b));
    a.window_x = -0.0;
    EXPECT_TRUE(Settings::eq(a, b));
    a.window_width = NAN;
    EXPECT_FALSE(Settings::eq(a, a));
    // The same two providers are inserted in opposite order, and the records are still equal. The
    // glossary below is a list, so there the order of the entries counts.
    Settings first;
    first.providers["OpenAI"] = {};
    first.providers["Claude"] = {"m", true, false, std::nullopt, std::nullopt};
    Settings second;
    second.providers["Claude"] = {"m", true, false, std::nullopt, std::nullopt};
    second.providers["OpenAI"] = {};
    EXPECT_TRUE(Settings::eq(first, second));
    second.providers["OpenAI"].key_host = "";
    EXPECT_FALSE(Settings::eq(first, second));
    Settings glossary;
    glossary.glossary_entries = {{"a", "b"}, {"c", "d"}};
    Settings reordered;
    reordered.glossary_entries = {{"c", "d"}, {"a", "b"}};
    EXPECT_FALSE(Settings::eq(glossary, reordered));
}

TEST(SpeechSettingsDefault, ComparesAllFourMembers) {
    SpeechSettings speech;
    EXPECT_TRUE(SpeechSettings::is_default(speech));
    speech.tts.model = "gpt-transcribe";
    EXPECT_FALSE(SpeechSettings::is_default(speech));
    // Reset first, or the changed tts model would already make the record differ and the tier
    // would go untested.
    speech = {};
    speech.stt.tier = VoiceTier::Free;
    EXPECT_FALSE(SpeechSettings::is_default(speech));
}

// ---- Reading ----

std::expected<Settings, json::Error> read(std::string_view text) { return Settings::deserialize(text); }

TEST(SettingsRead, EmptyFormsGiveTheDefaults) {
    // An empty array is the positional form with no values. Unknown names are skipped even when
    // repeated, and names are case-sensitive, so "Hotkey" does not set hotkey.
    for (std::string_view text : {"{}", "[]", " \n{ }\r\n\t", R"({"hotkeyKeyCode": 5, "Hotkey": "X", "hotkeyKeyCode": 6})"}) {
        auto settings = read(text);
        ASSERT_TRUE(settings) << settings.error().text();
        EXPECT_TRUE(Settings::eq(*settings, Settings{})) << text;
    }
}

TEST(SettingsRead, TakesWhatIsWrittenAsItIs) {
    auto settings = read(R"({
        "backup_retention_days": 0, "clipboard_max_size_kb": 4294967295, "window_width": 560,
        "window_height": -5, "window_x": null, "window_y": 1e3, "settings_version": 7,
        "update_prompt_last_shown_on": "2024-01-05", "bidirectional_secondary_language": "",
        "legacy_secrets_skip": ["b", "a", "b"], "providers": {"OpenAI": {"model": "first"}, "OpenAI": ["second", true]},
        "glossary_entries": [{"source_term": "only"}], "hotkey": " ctrl + x ", "theme_variant": "Purple"
    })");
    ASSERT_TRUE(settings) << settings.error().text();
    // Zero and the largest 32-bit value are both kept: reading checks the type and its range but
    // sets no limits of its own.
    EXPECT_EQ(settings->backup_retention_days, 0u);
    EXPECT_EQ(settings->clipboard_max_size_kb, 4294967295u);
    // Written as the integer 560. A floating-point member accepts integers, while the reverse,
    // 30.0 for an integer member, is refused.
    EXPECT_EQ(settings->window_width, 560.0);
    EXPECT_EQ(settings->window_height, -5.0);
    EXPECT_EQ(settings->window_x, std::nullopt);
    EXPECT_EQ(settings->window_y, 1000.0);
    EXPECT_EQ(settings->settings_version, 7u);
    EXPECT_EQ(settings->update_prompt_last_shown_on, year_month_day(year(2024), std::chrono::January, day(5)));
    EXPECT_EQ(settings->bidirectional_secondary_language, "");
    // The repeated "b" collapses in the set without an error.
    EXPECT_EQ(settings->legacy_secrets_skip, (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(settings->providers.size(), 1u);
    // A repeated provider name is allowed and its last entry stays, unlike a repeated member name
    // of the settings record. That entry is in array form: two values, with the other three filled
    // by defaults.
    EXPECT_EQ(settings->providers.at("OpenAI"), (ProviderConfig{"second", true, false, std::nullopt, std::nullopt}));
    // The absent target_term becomes an empty text, and the entry is kept.
    EXPECT_EQ(settings->glossary_entries, (std::vector<GlossaryEntry>{{"only", ""}}));
    EXPECT_EQ(settings->hotkey, " ctrl + x ");
    // Theme names are not checked here, just as the hotkey above keeps its blanks. Code that uses
    // these values must cope with unknown ones.
    EXPECT_EQ(settings->theme_variant, "Purple");
    EXPECT_EQ(settings->speech, SpeechSettings{});
}

// A value that is not exactly a real calendar day reads as no day instead of failing the whole
// file. So 2023-02-29 gives none, as 2023 is no leap year, and neither does a day followed by a
// time.
TEST(SettingsRead, DayIsLenient) {
    for (std::string_view value : {R"("2024-13-01")", "20240105", "true", "null", R"("2023-02-29")", R"("2024-01-05 10:00")",
                                   R"({"y": 2024})"}) {
        // Doubled braces are how fmt spells a single one. The hotkey after the day shows that
        // reading goes on correctly, even past a nested object.
        auto settings = read(fmt::format(R"({{"update_prompt_last_shown_on": {}, "hotkey": "F1"}})", value));
        ASSERT_TRUE(settings) << value << ": " << settings.error().text();
        EXPECT_EQ(settings->update_prompt_last_shown_on, std::nullopt) << value;
        EXPECT_EQ(settings->hotkey, "F1");
    }
}

TEST(SettingsRead, PositionalFormFillsTheRestWithDefaults) {
    auto settings = read(R"([true, false, "de"])");
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_TRUE(settings->auto_start_with_os);
    EXPECT_EQ(settings->default_target_language, "de");
    Settings expected;
    // The second value in the text, false, is the default of start_minimized, so only the first
    // and third differ from a fresh record.
    expected.auto_start_with_os = true;
    expected.default_target_language = "de";
    EXPECT_TRUE(Settings::eq(*settings, expected));
}

TEST(SettingsRead, PositionalFormOfTheFullRecord) {
    // The 44 values of the full record in member order, nested records in array form too.
    const std::string positional =
        R"([true,true,"de","en","Claude","Tab\there, \"quoted\" )" "\xE2\x80\x94" R"( dash\u0001",false,false,true,)"
        R"("/home/u/backups",4294967295,true,0,250,"Ctrl+Shift+F9","Alt+I","Super+R",false,"ja",)"
        R"("http://10.0.0.2:11434/",-32000.0,12.25,1234.5,800.0,"",true,)"
        R"({"Ollama":[null,false,false,"http://h/"],"OpenAI":["gpt-x",true,true,null,"https://api.example:443"]},)"
        R"("Dark","Formal",[["cat","Katze"],[]],"",false,3,"2024-01-05",true,"llava",true,true,2,true,["b","a"],)"
        R"(false,true,[["free","ollama","whisper"],["paid","openai","gpt-audio-1.5","alloy"]]])";
    // Array forms may stop early at each level: the Ollama entry ends before key_host, the second
    // glossary entry is empty, and stt has no voice. What is missing gets its default, which here
    // matches the full record.
    auto settings = read(positional);
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_TRUE(Settings::eq(*settings, full_record()));
}

// A text to read and the complete error expected from it, position included.
struct BadCase {
    std::string text;
    std::string error;
};

class SettingsReadFails : public testing::TestWithParam<BadCase> {};

// Compares the rendered text, so a change of wording, line or column fails the case. The ASSERT
// comes first because an accepted text has no error to ask for.
TEST_P(SettingsReadFails, WithExactTextAndPosition) {
    auto settings = read(GetParam().text);
    ASSERT_FALSE(settings) << GetParam().text;
    EXPECT_EQ(settings.error().text(), GetParam().error) << GetParam().text;
}

// For a wrong scalar the column is that of its last character: in {"hotkey": 9} the 9 is the 12th.
// For a wrong array or object it is the opening bracket, and for a repeated name its closing
// quote, before the value is read. An end of text reports the last character there was, hence
// column 0 for an empty text. 3e1 is a floating-point number by its spelling and appears as 30.0.
// Values of unknown members are skipped but must still be valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadFails,
    testing::Values(
        BadCase{"", "EOF while parsing a value at line 1 column 0"},
        BadCase{"  \n", "EOF while parsing a value at line 2 column 0"},
        BadCase{"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
        BadCase{"\"settings\"", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
        BadCase{R"({"backup_retention_days": -1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        BadCase{R"({"backup_retention_days": 4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
        BadCase{R"({"backup_retention_days": 30.0})",
                "invalid type: floating point `30.0`, expected u32 at line 1 column 30"},
        BadCase{R"({"backup_retention_days": 3e1})",
                "invalid type: floating point `30.0`, expected u32 at line 1 column 29"},
        BadCase{R"({"backup_retention_days": "30"})",
                "invalid type: string \"30\", expected u32 at line 1 column 30"},
        BadCase{R"({"auto_start_with_os": null})", "invalid type: null, expected a boolean at line 1 column 27"},
        BadCase{R"({"hotkey": 9})", "invalid type: integer `9`, expected a string at line 1 column 12"},
        BadCase{R"({"window_x": "10"})", "invalid type: string \"10\", expected f64 at line 1 column 17"},
        BadCase{R"({"window_width": null})", "invalid type: null, expected f64 at line 1 column 21"},
        BadCase{R"({"window_width": NaN})", "expected value at line 1 column 18"},
        BadCase{R"({"providers": null})", "invalid type: null, expected a map at line 1 column 18"},
        BadCase{R"({"providers": []})", "invalid type: sequence, expected a map at line 1 column 15"},
        BadCase{R"({"providers": {"OpenAI": null}})",
                "invalid type: null, expected struct ProviderConfig at line 1 column 29"},
        BadCase{R"({"providers": {"OpenAI": {"is_enabled": 1}}})",
                "invalid type: integer `1`, expected a boolean at line 1 column 41"},
        BadCase{R"({"glossary_entries": {}})", "invalid type: map, expected a sequence at line 1 column 22"},
        BadCase{R"({"glossary_entries": ["cat"]})",
                "invalid type: string \"cat\", expected struct GlossaryEntry at line 1 column 27"},
        BadCase{R"({"legacy_secrets_skip": ["a", 1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
        BadCase{R"({"legacy_secrets_skip": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 27"},
        BadCase{R"({"speech": null})", "invalid type: null, expected struct SpeechSettings at line 1 column 15"},
        BadCase{R"({"speech": {"tts": 1}})", "invalid type: integer `1`, expected struct VoiceChoice at line 1 column 20"},
        BadCase{"{\"hotkey\": \"F1\",\n \"hotkey\": \"F2\"}", "duplicate field `hotkey` at line 2 column 9"},
        BadCase{R"({"update_prompt_last_shown_on": 1, "update_prompt_last_shown_on": 2})",
                "duplicate field `update_prompt_last_shown_on` at line 1 column 64"},
        BadCase{R"({"unknown": [1, tru], "hotkey": "F1"})", "invalid literal at line 1 column 20"},
        BadCase{R"({"hotkey": "F1"} {})", "trailing characters at line 1 column 18"},
        BadCase{R"({"hotkey": "F1"} x)", "trailing characters at line 1 column 18"},
        BadCase{R"({"hotkey": "F1",})", "trailing comma at line 1 column 17"},
        BadCase{R"([true,])", "trailing comma at line 1 column 7"},
        BadCase{R"({"hotkey" "F1"})", "expected `:` at line 1 column 11"},
        BadCase{R"({"hotkey": "F1" "x": 1})", "expected `,` or `}` at line 1 column 17"},
        BadCase{R"([true false])", "expected `,` or `]` at line 1 column 7"},
        BadCase{R"({hotkey: "F1"})", "key must be a string at line 1 column 2"},
        BadCase{R"({"hotkey": "F1")", "EOF while parsing an object at line 1 column 15"},
        BadCase{R"({"hotkey": )", "EOF while parsing a value at line 1 column 11"},
        BadCase{R"([true, false)", "EOF while parsing a list at line 1 column 12"},
        // The first failure in the text wins over a later broken tail.
        BadCase{R"({"hotkey": 1, "x": )", "invalid type: integer `1`, expected a string at line 1 column 12"},
        // A text cut short right after a failing name or value: the reader's failure was met first.
        BadCase{R"({"hotkey": "F1", "hotkey")", "duplicate field `hotkey` at line 1 column 25"},
        BadCase{R"({"hotkey": 5)", "invalid type: integer `5`, expected a string at line 1 column 12"},
        BadCase{R"({"backup_retention_days": 30.5)", "invalid type: floating point `30.5`, expected u32 at line 1 column 30"},
        BadCase{R"({"providers": {"OpenAI": {"is_enabled": 1)",
                "invalid type: integer `1`, expected a boolean at line 1 column 41"},
        BadCase{R"({"glossary_entries": ["cat")",
                "invalid type: string \"cat\", expected struct GlossaryEntry at line 1 column 27"},
        BadCase{R"({"speech": null)", "invalid type: null, expected struct SpeechSettings at line 1 column 15"},
        // An integer beyond 64 bits is still an integer, out of range.
        BadCase{R"({"backup_retention_days": 18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 46"},
        // NUL bytes after the value (a file cut short by a crash) are text after the value.
        BadCase{std::string("{\"hotkey\": \"F1\"}\0\0\0", 19), "trailing characters at line 1 column 17"}));

TEST(SettingsReadFails, AnOverLongPositionalFormIsTrailingCharacters) {
    // 44 values of the right kinds, then one more.
    std::string text = "[false,false,\"fr\",\"auto\",\"OpenAI\",\"p\",true,true,false,\"\",30,false,200,500,\"F9\",\"\",\"\","
                       "true,\"en\",\"u\",null,null,560,520,\"i\",false,{},\"Auto\",\"Default\",[],null,true,0,null,"
                       "false,null,false,false,0,false,[],true,false,{}";
    // Shows first that the text is accepted once closed. The refusal below can then come only from
    // the added value.
    ASSERT_TRUE(read(text + "]")) << read(text + "]").error().text();
    auto settings = read(text + ", 1]");
    ASSERT_FALSE(settings);
    // The message and the position are checked apart because the column depends on the length of
    // the text. After it come a comma and a blank, so the extra value starts three columns past
    // its end.
    EXPECT_EQ(settings.error().message, "trailing characters");
    // The first byte of the 45th value.
    EXPECT_EQ(settings.error().position.column, text.size() + 3);
}

}  // namespace
}  // namespace vellumary
