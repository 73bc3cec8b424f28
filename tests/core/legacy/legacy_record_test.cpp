// Reading the former settings document: its three forms, the kinds of its members, their
// defaults and the exact failure texts.
#include "core/legacy/legacy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/base/counting_allocator.h"

namespace vellumary {
namespace {

// Shared by the tests that expect an untouched record: the empty forms, Legacy::defaults() itself,
// and the short array once its single set member has been put back. A changed default has to be
// changed here as well.
void expect_defaults(const Legacy& legacy) {
    EXPECT_FALSE(legacy.auto_start_with_os);
    EXPECT_FALSE(legacy.start_minimized);
    EXPECT_TRUE(legacy.strip_html_xml_tags);
    EXPECT_TRUE(legacy.auto_translate_on_clipboard);
    EXPECT_FALSE(legacy.auto_backup_translations);
    EXPECT_TRUE(legacy.auto_copy_on_hotkey);
    EXPECT_FALSE(legacy.auto_speak_after_translation);
    EXPECT_TRUE(legacy.auto_copy_translation);
    EXPECT_FALSE(legacy.onboarding_offered);
    EXPECT_FALSE(legacy.image_send_acknowledged);
    // An optional text keeps "not given" apart from an empty string. The import relies on that
    // difference: an absent second language is filled in, while a given empty one stays empty.
    EXPECT_EQ(legacy.default_target_language, std::nullopt);
    EXPECT_EQ(legacy.system_prompt, std::nullopt);
    EXPECT_EQ(legacy.update_prompt_last_shown_on, std::nullopt);
    // NaN is the record's mark for a window position that was never stored. It is unequal even to
    // itself, so EXPECT_EQ could not check it; the import later turns it into an empty optional.
    EXPECT_TRUE(std::isnan(legacy.window_x));
    EXPECT_TRUE(std::isnan(legacy.window_y));
    EXPECT_EQ(legacy.window_width, 560.0);
    EXPECT_EQ(legacy.window_height, 520.0);
    EXPECT_EQ(legacy.backup_retention_days, 30);
    EXPECT_EQ(legacy.clipboard_max_size_kb, 200);
    EXPECT_EQ(legacy.double_copy_threshold_ms, 500);
    // A document without a version therefore counts as version 0, which puts it under the import's
    // rules for old versions, such as switching the clipboard translation back on.
    EXPECT_EQ(legacy.settings_version, 0);
    // The import renders this key code without modifiers as "F9", while the zero codes of the two
    // other hotkeys below become empty texts, meaning no hotkey.
    EXPECT_EQ(legacy.hotkey_key_code, 120);
    EXPECT_EQ(legacy.hotkey_modifiers, 0);
    EXPECT_EQ(legacy.improve_hotkey_key_code, 0);
    EXPECT_EQ(legacy.improve_hotkey_modifiers, 0);
    EXPECT_EQ(legacy.replace_hotkey_key_code, 0);
    EXPECT_EQ(legacy.replace_hotkey_modifiers, 0);
    EXPECT_EQ(legacy.providers, std::nullopt);
    EXPECT_EQ(legacy.glossary_entries, std::nullopt);
}

// Three different JSON values stand for a record without data: an object without members, a null
// and an array without elements. Each must parse and give the same record as Legacy::defaults().
TEST(LegacyRecord, EmptyObjectNullAndEmptyArrayGiveTheDefaultRecord) {
    // The last text adds spaces, a tab and line breaks around and inside the object, so whitespace
    // before the value and after it must not count as trailing characters.
    for (std::string_view text : {"{}", "null", "[]", " \r\n\t{ }\n"}) {
        SCOPED_TRACE(text);
        auto legacy = Legacy::deserialize(text);
        ASSERT_TRUE(legacy) << legacy.error().text();
        expect_defaults(*legacy);
    }
    expect_defaults(Legacy::defaults());
}

// Ties the literal defaults of the former record to those of Settings. If a default of Settings
// moves alone, a former file that never held the member would import with the old value.
TEST(LegacyRecord, TheDefaultFlagsAndWindowSizeFollowTheCurrentDefaults) {
    const Settings settings;
    const Legacy legacy = Legacy::defaults();
    EXPECT_EQ(legacy.strip_html_xml_tags, settings.strip_html_xml_tags);
    EXPECT_EQ(legacy.auto_copy_translation, settings.auto_copy_translation);
    EXPECT_EQ(legacy.window_width, settings.window_width);
    EXPECT_EQ(legacy.window_height, settings.window_height);
}

// The 38 members in their order, each with a value of its kind that differs from its default.
std::string full_array() {
    // Adjacent raw strings join into one line of text, so an error position in it is a plain
    // column. Elements are matched by place alone: 9 is the twelfth and fills the double copy
    // threshold, 136 is the eighteenth, and -2 and 600 are the twenty-third and twenty-fifth.
    // Adding or removing one shifts all that follow.
    return R"([true,true,"de","Claude","sp",false,false,true,"/b",7,8,9,65,2,66,17,67,136,false,"fr","http://o",)"
           R"(1.5,-2,800,600,"ip",true,{"A":{"model":"m"}},"Dark","Formal",[["s","t"]],"it",false,3,"2024-05-06",)"
           R"(true,"llava",true])";
}

// Samples members from the start to the end of the array. Since a place is the only link between a
// value and its member, swapping two members or losing one shows up as a wrong value or a kind
// error further on.
TEST(LegacyRecord, PositionalArrayFillsTheMembersInDeclarationOrder) {
    auto legacy = Legacy::deserialize(full_array());
    ASSERT_TRUE(legacy) << legacy.error().text();
    EXPECT_TRUE(legacy->auto_start_with_os);
    EXPECT_EQ(legacy->default_provider, "Claude");
    EXPECT_EQ(legacy->double_copy_threshold_ms, 9);
    EXPECT_EQ(legacy->replace_hotkey_modifiers, 136);
    EXPECT_EQ(legacy->ollama_server_url, "http://o");
    // The array holds the integer -2; a member of floating kind takes whole numbers too.
    EXPECT_EQ(legacy->window_y, -2.0);
    EXPECT_EQ(legacy->window_height, 600.0);
    ASSERT_TRUE(legacy->providers);
    // The provider object names only its model, so both flags fall back to false.
    EXPECT_EQ(legacy->providers->at("A"), (LegacyProvider{"m", false, false}));
    EXPECT_EQ(legacy->translation_tone, "Formal");
    ASSERT_TRUE(legacy->glossary_entries);
    // The glossary entry was written as an array too, so the positional form also works for nested
    // records, source term first.
    EXPECT_EQ(legacy->glossary_entries->at(0), (LegacyGlossaryEntry{"s", "t"}));
    EXPECT_EQ(legacy->settings_version, 3);
    EXPECT_EQ(legacy->update_prompt_last_shown_on, "2024-05-06");
    EXPECT_EQ(legacy->ollama_vision_model, "llava");
    EXPECT_TRUE(legacy->image_send_acknowledged);

    // An array may stop early: the members behind its last element keep their defaults.
    auto only_first = Legacy::deserialize("[true]");
    ASSERT_TRUE(only_first);
    EXPECT_TRUE(only_first->auto_start_with_os);
    // Puts the one member that was set back to its default, so that the shared check can cover the
    // others.
    only_first->auto_start_with_os = false;
    expect_defaults(*only_first);
}

// One element more than the record has members is refused rather than ignored, unlike an unknown
// name in the object form.
TEST(LegacyRecord, AnArrayOfThirtyNineElementsIsAnError) {
    std::string text = full_array();
    // Inserts before the closing bracket, so the text stays well-formed JSON and only the number
    // of elements is wrong.
    text.insert(text.size() - 1, ",0");
    auto legacy = Legacy::deserialize(text);
    ASSERT_FALSE(legacy);
    // Columns count from 1 and the text ends in "0]", so the size minus one is the column of the
    // extra 0. The error points at the surplus element, not at the comma before it or the bracket
    // after it.
    const auto column = static_cast<uint32_t>(text.size() - 1);
    EXPECT_EQ(legacy.error(), (json::Error{"trailing characters", {1, column}}));
}

// One accepted document and the checks on its record. The view points into a string literal, which
// outlives the tests; the check runs only after the parse has succeeded.
struct ValueCase {
    std::string_view text;
    std::function<void(const Legacy&)> check;
};

// Carries no state of its own; it only gives the cases below a suite name and their parameter
// type.
class LegacyAccepted : public testing::TestWithParam<ValueCase> {};

TEST_P(LegacyAccepted, ReadsTheValue) {
    auto legacy = Legacy::deserialize(GetParam().text);
    // Stops here on a failed parse, because the check below dereferences the result.
    ASSERT_TRUE(legacy) << GetParam().text << ": " << legacy.error().text();
    GetParam().check(*legacy);
}

// The cases go from single members to nested records. They fix the edges of each kind: the lowest
// i32, the highest u16, whole and exponent numbers for floating members, and the three words
// accepted for non-finite numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyAccepted,
    testing::Values(
        ValueCase{R"({"systemPrompt":null})", [](const Legacy& l) { EXPECT_EQ(l.system_prompt, std::nullopt); }},
        ValueCase{R"({"systemPrompt":"  keep \u00e9 "})",
                  [](const Legacy& l) { EXPECT_EQ(l.system_prompt, "  keep \xC3\xA9 "); }},
        ValueCase{R"({"backupRetentionDays":-5})", [](const Legacy& l) { EXPECT_EQ(l.backup_retention_days, -5); }},
        ValueCase{R"({"settingsVersion":-2147483648})",
                  [](const Legacy& l) { EXPECT_EQ(l.settings_version, -2147483648LL); }},
        ValueCase{R"({"hotkeyKeyCode":65535})", [](const Legacy& l) { EXPECT_EQ(l.hotkey_key_code, 65535); }},
        ValueCase{R"({"windowX":"NaN"})", [](const Legacy& l) { EXPECT_TRUE(std::isnan(l.window_x)); }},
        ValueCase{R"({"windowX":"Infinity","windowY":"-Infinity"})",
                  [](const Legacy& l) {
                      // JSON has no literal for infinity, so the record accepts these exact words
                      // as strings. The spelling counts: "NaN" is read, whereas "nan" is among the
                      // refused cases.
                      EXPECT_EQ(l.window_x, std::numeric_limits<double>::infinity());
                      EXPECT_EQ(l.window_y, -std::numeric_limits<double>::infinity());
                  }},
        ValueCase{R"({"windowWidth":800})", [](const Legacy& l) { EXPECT_EQ(l.window_width, 800.0); }},
        ValueCase{R"({"windowHeight":-1.25e2})", [](const Legacy& l) { EXPECT_EQ(l.window_height, -125.0); }},
        // Names are compared exactly; anything else is skipped, whatever it holds.
        ValueCase{R"({"AutoStartWithOs":5,"autostartwithos":[1,{"x":null}],"other":{}})",
                  [](const Legacy& l) { EXPECT_FALSE(l.auto_start_with_os); }},
        // Unknown members of the nested records too, and whatever the array form puts at a known place.
        ValueCase{R"([false,false,null,null,null,true,true,false,null,30,200,500,120,0,0,0,0,0,true,null,null,
                     1,2,3,4,null,false,{"A":{"x":[{"model":1}],"model":"m"}},null,null,
                     [{"sourceTerm":"s","x":{"targetTerm":1}}]])",
                  [](const Legacy& l) {
                      // The values 1, 2, 3 and 4 take places 22 to 25, the window members, so the
                      // height is 4. Reaching it shows that the nulls before it each used up one
                      // place.
                      EXPECT_EQ(l.window_height, 4.0);
                      // The unknown "x" is skipped as a whole. The "model":1 inside it neither
                      // fails as a wrong kind nor collides with the real "model" behind it.
                      EXPECT_EQ(l.providers->at("A"), (LegacyProvider{"m", false, false}));
                      // The only "targetTerm" sits inside the unknown "x", so it belongs to no
                      // entry and the target stays empty.
                      EXPECT_EQ(l.glossary_entries->at(0), (LegacyGlossaryEntry{"s", std::nullopt}));
                  }},
        ValueCase{R"({"providers":{"OpenAI":{"model":"gpt"}}})",
                  [](const Legacy& l) {
                      // Flags left out of an entry read as false, so a stored model alone does not
                      // enable a provider.
                      EXPECT_EQ(l.providers->at("OpenAI"), (LegacyProvider{"gpt", false, false}));
                  }},
        ValueCase{R"({"providers":{"OpenAI":null,"Claude":["c",true,true],"Grok":[]}})",
                  [](const Legacy& l) {
                      // A null entry keeps its key with an empty optional, while an empty array
                      // makes an entry with default values. The import tells them apart: it drops
                      // the first and would keep the second.
                      ASSERT_EQ(l.providers->size(), 3U);
                      EXPECT_EQ(l.providers->at("OpenAI"), std::nullopt);
                      EXPECT_EQ(l.providers->at("Claude"), (LegacyProvider{"c", true, true}));
                      EXPECT_EQ(l.providers->at("Grok"), LegacyProvider{});
                  }},
        ValueCase{R"({"providers":{"A":{"isEnabled":true},"A":{"model":"later"}}})",
                  [](const Legacy& l) {
                      // A repeated key in the map is not an error, unlike a repeated member of the
                      // record. The later entry replaces the earlier one whole: isEnabled goes
                      // back to false instead of being merged in.
                      ASSERT_EQ(l.providers->size(), 1U);
                      EXPECT_EQ(l.providers->at("A"), (LegacyProvider{"later", false, false}));
                  }},
        ValueCase{R"({"providers":{"b":{},"a":{},"ab":{},"B":{}}})",
                  [](const Legacy& l) {
                      // Names come out in byte order, whatever their order in the text: "B" is
                      // 0x42 and sorts before "a" at 0x61, and "ab" lies between "a" and "b".
                      std::vector<std::string> names;
                      for (const auto& [name, entry] : *l.providers) names.push_back(name);
                      EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
                  }},
        ValueCase{R"({"providers":null,"glossaryEntries":null})",
                  [](const Legacy& l) {
                      // A null map or list reads as not given, which the record keeps apart from
                      // an empty one.
                      EXPECT_EQ(l.providers, std::nullopt);
                      EXPECT_EQ(l.glossary_entries, std::nullopt);
                  }},
        ValueCase{R"({"glossaryEntries":[null,{"sourceTerm":"chat","isEnabled":false},["a"]]})",
                  [](const Legacy& l) {
                      // A null element keeps its place, so the indexes still match the document;
                      // leaving it out is the import's work. "isEnabled" is no member of a
                      // glossary entry and is skipped.
                      ASSERT_EQ(l.glossary_entries->size(), 3U);
                      EXPECT_EQ(l.glossary_entries->at(0), std::nullopt);
                      EXPECT_EQ(l.glossary_entries->at(1), (LegacyGlossaryEntry{"chat", std::nullopt}));
                      EXPECT_EQ(l.glossary_entries->at(2), (LegacyGlossaryEntry{"a", std::nullopt}));
                  }}));

// One refused document with its failure. The message reaches the log through the import, so its
// wording is part of what is tested.
struct ErrorCase {
    std::string_view text;
    std::string_view error;  // the whole text, position included
};

// Counterpart of the accepted suite, kept apart because its cases need a text to compare instead
// of a check to run.
class LegacyRefused : public testing::TestWithParam<ErrorCase> {};

TEST_P(LegacyRefused, FailsWithTheExactText) {
    auto legacy = Legacy::deserialize(GetParam().text);
    ASSERT_FALSE(legacy) << GetParam().text;
    // Compares message and position together, so a right message at a wrong column fails as well.
    EXPECT_EQ(legacy.error().text(), GetParam().error) << GetParam().text;
}

// Columns count from 1. A scalar of the wrong kind is reported at its last byte: true alone at
// column 4, the null of autoStartWithOs at 23. A container is reported at its opening bracket, a
// repeated member at the closing quote of its second name, and trailing characters at the first
// surplus byte. A broken literal points at the byte that breaks it, as the brace after tru at 15.
// A kind mismatch says "invalid type"; a whole number out of range says "invalid value".
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyRefused,
    testing::Values(
        ErrorCase{"5", "invalid type: integer `5`, expected struct Legacy at line 1 column 1"},
        ErrorCase{R"("settings")", "invalid type: string \"settings\", expected struct Legacy at line 1 column 10"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct Legacy at line 1 column 4"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"{} x", "trailing characters at line 1 column 4"},
        ErrorCase{"null null", "trailing characters at line 1 column 6"},
        ErrorCase{R"({"autoStartWithOs":null})", "invalid type: null, expected a boolean at line 1 column 23"},
        ErrorCase{R"({"startMinimized":1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
        ErrorCase{R"({"systemPrompt":7})", "invalid type: integer `7`, expected a string at line 1 column 17"},
        ErrorCase{R"({"backupRetentionDays":"30"})",
                  "invalid type: string \"30\", expected i32 at line 1 column 27"},
        ErrorCase{R"({"backupRetentionDays":30.0})",
                  "invalid type: floating point `30.0`, expected i32 at line 1 column 27"},
        ErrorCase{R"({"clipboardMaxSizeKb":2147483648})",
                  "invalid value: integer `2147483648`, expected i32 at line 1 column 32"},
        ErrorCase{R"({"settingsVersion":null})", "invalid type: null, expected i32 at line 1 column 23"},
        ErrorCase{R"({"hotkeyKeyCode":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 22"},
        ErrorCase{R"({"hotkeyKeyCode":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19"},
        ErrorCase{R"({"hotkeyModifiers":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 22"},
        ErrorCase{R"({"windowX":"nan"})", "not a number: \"nan\" at line 1 column 16"},
        ErrorCase{R"({"windowX":""})", "not a number: \"\" at line 1 column 13"},
        ErrorCase{R"({"windowX":null})", "not a number: null at line 1 column 15"},
        ErrorCase{R"({"windowWidth":"a\"b\\c\u0001"})",
                  "not a number: \"a\\\"b\\\\c\\u{1}\" at line 1 column 30"},
        // DEL and C1 (a terminal's control introducer among them) are escaped too.
        ErrorCase{R"({"windowX":"\u007f\u0085\u009b"})",
                  "not a number: \"\\u{7f}\\u{85}\\u{9b}\" at line 1 column 31"},
        ErrorCase{R"({"windowY":["\u0085",{"\u009b":"\u007f"}]})",
                  "not a number: [\"\\u{85}\",{\"\\u{9b}\":\"\\u{7f}\"}] at line 1 column 12"},
        ErrorCase{R"({"backupRetentionDays":"\u009b2J"})",
                  "invalid type: string \"\\u{9b}2J\", expected i32 at line 1 column 33"},
        ErrorCase{R"({"windowY":[1, {"a" : true}]})", "not a number: [1,{\"a\":true}] at line 1 column 12"},
        // A container where a flag or a text belongs fails as one, its contents unread.
        ErrorCase{R"({"autoStartWithOs":[1,{"a":[2]}]})", "invalid type: sequence, expected a boolean at line 1 column 20"},
        ErrorCase{R"({"providers":{"A":{"model":{"deep":[1]}}}})",
                  "invalid type: map, expected a string at line 1 column 28"},
        ErrorCase{R"({"glossaryEntries":[["a",["b"]]]})", "invalid type: sequence, expected a string at line 1 column 26"},
        ErrorCase{"{\n  \"windowX\": \"nan\"\n}", "not a number: \"nan\" at line 2 column 18"},
        ErrorCase{R"({"startMinimized":true,"startMinimized":true})",
                  "duplicate field `startMinimized` at line 1 column 39"},
        ErrorCase{R"({"systemPrompt":null,"systemPrompt":"x"})",
                  "duplicate field `systemPrompt` at line 1 column 35"},
        ErrorCase{R"({"unknown":tru})", "invalid literal at line 1 column 15"},
        ErrorCase{R"({"providers":[]})", "invalid type: sequence, expected a map at line 1 column 14"},
        ErrorCase{R"({"providers":{"A":5}})",
                  "invalid type: integer `5`, expected struct LegacyProvider at line 1 column 19"},
        ErrorCase{R"({"providers":{"A":["m",true,false,1]}})", "trailing characters at line 1 column 35"},
        ErrorCase{R"({"providers":{"A":{"isEnabled":null}}})",
                  "invalid type: null, expected a boolean at line 1 column 35"},
        ErrorCase{R"({"providers":{"A":{"model":1,"model":2}}})",
                  "invalid type: integer `1`, expected a string at line 1 column 28"},
        ErrorCase{R"({"glossaryEntries":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
        ErrorCase{R"({"glossaryEntries":[true]})",
                  "invalid type: boolean `true`, expected struct LegacyGlossaryEntry at line 1 column 24"},
        ErrorCase{R"({"glossaryEntries":[["a","b","c"]]})", "trailing characters at line 1 column 30"},
        // The first failure in the text wins, whichever kind it is.
        ErrorCase{R"({"autoStartWithOs":1,"x":tru)",
                  "invalid type: integer `1`, expected a boolean at line 1 column 20"},
        ErrorCase{R"({"x":tru,"autoStartWithOs":1})", "invalid literal at line 1 column 9"},
        ErrorCase{R"({"windowX":"nan","windowX":1})", "not a number: \"nan\" at line 1 column 16"}));

// The former file may hold up to 16 MiB: what the record ignores must not cost a value's worth
// of memory for each of its bytes.
TEST(LegacyRecord, SixteenMebibytesOfIgnoredTinyValuesTakeNoMoreMemoryThanTheirText) {
    // Opens an array under a name the record does not know; the loop fills it with small numbers,
    // arrays and objects, nine bytes a round. Kept as parsed values, they would take many times
    // the size of their text.
    std::string text = R"({"unknown":[)";
    while (text.size() < legacy::max_former_settings_bytes - 64) text += "0,[0],{},";
    // Closes the ignored array and adds members that are read, so a reader that gave up early
    // would be noticed. With the limit at 16777216 bytes the loop stops at 16777155, and these 59
    // bytes make 16777214.
    text += R"(0],"providers":{"A":{"x":[0,0,0],"model":"m"}},"windowX":1})";
    ASSERT_LE(text.size(), legacy::max_former_settings_bytes);
    // The statement runs in a child process, so neither the cap nor an abort touches the other
    // tests. The text is already part of the live bytes, which leaves the reading one more text
    // length to allocate. The child exits with 0 only if the members behind the ignored array were
    // read correctly.
    EXPECT_EXIT(
        {
            // An allocation past the cap ends the process.
            CountingAllocator::set_cap(CountingAllocator::live_bytes() + text.size());
            const auto legacy = Legacy::deserialize(text);
            const bool read = legacy && legacy->window_x == 1.0 && legacy->providers->at("A")->model == "m";
            CountingAllocator::set_cap(CountingAllocator::no_cap);
            std::exit(read ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Skipping an unknown value must respect the nesting limit too; otherwise a small file of brackets
// could use up the stack.
TEST(LegacyRecord, NestingBeyondTheLimitIsAnErrorNotACrash) {
    // The brackets are balanced, so the depth is the only thing wrong with the document.
    const std::string deep = R"({"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    auto legacy = Legacy::deserialize(deep);
    ASSERT_FALSE(legacy);
    // Only the message is compared here; the start-up tests pin the position for a similar text.
    EXPECT_EQ(legacy.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace vellumary
