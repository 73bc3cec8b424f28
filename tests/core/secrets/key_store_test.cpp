/*
 * Checks how provider keys are stored in a keyring and how a JSON object of keys is read. The
 * store tests go through KeyStore, then look straight into the fake keyring behind it, so they see
 * both the answer and what was really kept. Setting fields of the fake makes the backend fail or
 * hold bytes that the store would not have written. The KeyMap tests need no keyring: they pass
 * text to parse_key_map and look at the map or the error it returns.
 */
#include <gtest/gtest.h>

#include "core/secrets/secrets.h"
#include "support/fake_keyring.h"

namespace vellumary {
namespace {

class KeyStoreTest : public testing::Test {
protected:
    // Shared with the store, so a test can read entries and calls or set a failure behind its
    // back. It has to be declared before store, whose initializer uses it.
    std::shared_ptr<test::FakeKeyring> keyring = std::make_shared<test::FakeKeyring>();
    KeyStore store{keyring};
};

TEST_F(KeyStoreTest, ProviderIdIsTrimmedAndTheKeyKeptExactly) {
    // Only the provider name is trimmed, and U+3000 counts as blank there. The blanks around the
    // key belong to the key.
    ASSERT_TRUE(store.set("\u3000 OpenAI \n", "  sk-with blanks\t"));
    EXPECT_EQ(keyring->entries.at("OpenAI"), "  sk-with blanks\t");
    const auto answer = store.get("OpenAI");
    // Two layers: the outer result says whether the keyring answered, the inner optional whether a
    // key exists. Both must hold before the view below is taken.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->view(), "  sk-with blanks\t");
}

TEST_F(KeyStoreTest, BlankProviderIsRefusedBeforeTheKeyring) {
    EXPECT_EQ(store.get(" \t\u00A0").error(), KeyStoreError::no_provider_name());
    EXPECT_EQ(store.set("  ", "sk-1").error(), KeyStoreError::no_provider_name());
    // Both arguments are blank here. The name is tested first, so this is an error and not a
    // removal.
    EXPECT_EQ(store.set("", " ").error(), KeyStoreError::no_provider_name());
    EXPECT_EQ(keyring->calls, 0);
    EXPECT_EQ(KeyStoreError::no_provider_name().text(), "no provider name");
}

TEST_F(KeyStoreTest, BlankKeyRemovesAndMissingEntriesAreNotErrors) {
    ASSERT_TRUE(store.set("Claude", "sk-ant"));
    // A key of nothing but blanks, U+2003 among them, removes the entry instead of storing the
    // blanks.
    ASSERT_TRUE(store.set("Claude", " \u2003 "));
    EXPECT_FALSE(keyring->entries.contains("Claude"));
    EXPECT_TRUE(store.set("Claude", ""));  // removing what is not there
    const auto answer = store.get("Claude");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(KeyStoreTest, LimitsOfNamesAndKeys) {
    struct Case {
        std::string id;
        std::string key;
        bool fits;
    };
    // Each pair sits on both sides of one limit while the other argument stays short: 513 and 514
    // for the name, 1280 and 1281 for the key.
    const Case cases[] = {
        {std::string(513, 'p'), "k", true},
        {std::string(514, 'p'), "k", false},
        {"OpenAI", std::string(1280, 'k'), true},
        {"OpenAI", std::string(1281, 'k'), false},
    };
    for (const auto& c : cases) {
        const auto result = store.set(c.id, c.key);
        EXPECT_EQ(result.has_value(), c.fits) << c.id.size() << " " << c.key.size();
        if (!c.fits) {
            EXPECT_EQ(result.error().text(),
                      "the system keyring refused the operation: a name or the key is too long for this keyring");
        }
    }
    // A character outside the basic plane takes two UTF-16 units: 640 of them are 1,280 units.
    std::string astral;
    // In UTF-8 the same text takes 640 * 4 = 2,560 bytes, so a limit counted in bytes would refuse
    // it. One more "k" makes 1,281 units.
    for (int i = 0; i < 640; ++i) astral += "\U0001F511";
    EXPECT_TRUE(store.set("Gemini", astral));
    EXPECT_FALSE(store.set("Gemini", astral + "k"));
    // Reading applies the name limit as well, with the same kind of error.
    EXPECT_EQ(store.get(std::string(514, 'p')).error().kind, KeyStoreError::Kind::KeyringRefused);
    // Removal tests no key length.
    EXPECT_TRUE(store.set("Gemini", std::string(2000, ' ')));
}

TEST_F(KeyStoreTest, BackendFailuresPassThroughWithTheirTexts) {
    keyring->failure = KeyStoreError::keyring_locked("Cannot autolaunch D-Bus");
    const auto answer = store.get("Grok");
    EXPECT_EQ(answer.error().text(), "the system keyring is locked or did not answer: Cannot autolaunch D-Bus");
    keyring->failure.reset();
    // Put directly into the fake, as the byte 0xff occurs in no valid UTF-8 text. The failure had
    // to be reset first, or get would still report the locked keyring.
    keyring->entries["Grok"] = "\xff\xfe";
    EXPECT_EQ(store.get("Grok").error().text(), "the system keyring refused the operation: the stored key is not UTF-8 text");
}

TEST(KeyMap, ReadsOneObjectOfStrings) {
    struct Case {
        std::string_view json;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {R"({})", {}},
        {" \t\r\n{\"a\":\"1\",\"a\":\"2\"}\n ", {{"a", "2"}}},
        {R"({"OpenAI": "sk-\"q\"\\\/\n", "Claude": "\u00e9\ud83d\udd11"})",
         {{"Claude", "\u00e9\U0001F511"}, {"OpenAI", "sk-\"q\"\\/\n"}}},
        {R"({"b":"2","a":"1"})", {{"a", "1"}, {"b", "2"}}},
    };
    for (const auto& c : cases) {
        const auto map = secrets::parse_key_map(c.json);
        ASSERT_TRUE(map) << c.json << ": " << map.error().text();
        std::map<std::string, std::string> plain;
        for (const auto& [name, value] : *map) plain.emplace(name, std::string(value.view()));
        EXPECT_EQ(plain, c.expected) << c.json;
        // The comparison above goes through a std::map, which sorts by itself and would hide a
        // wrong order. The names are therefore collected again in the order the parsed map gives
        // them.
        std::vector<std::string> names;
        for (const auto& [name, value] : *map) names.push_back(name);
        EXPECT_TRUE(std::ranges::is_sorted(names));
    }
}

TEST(KeyMap, RefusesAnythingElse) {
    // Values must be strings and the text must be exactly one object. Strict JSON applies too: no
    // trailing comma, no lone surrogate, no raw tab in a string, no leading byte-order mark.
    const std::string_view bad[] = {
        "",
        "[]",
        "\"text\"",
        R"({"a": 1})",
        R"({"a": null})",
        R"({"a": true})",
        R"({"a": ["x"]})",
        R"({"a": {}})",
        R"({"a": "1"} {"b": "2"})",
        R"({"a": "1",})",
        R"({"a" "1"})",
        R"({"a": "unterminated)",
        R"({"a": "\x"})",
        R"({"a": "\ud800"})",
        "{\"a\": \"\xff\"}",
        "{\"a\": \"tab\there\"}",
        "\xef\xbb\xbf{}",
        R"({a: "1"})",
    };
    for (const auto json : bad) EXPECT_FALSE(secrets::parse_key_map(json)) << json;
    // Lines and columns count from 1. On the second line two blanks, the name, the colon and a
    // blank fill columns 1 to 7, so the offending 1 is at column 8.
    const auto error = secrets::parse_key_map("{\n  \"a\": 1\n}").error();
    EXPECT_EQ(error.line, 2U);
    EXPECT_EQ(error.column, 8U);
}

}  // namespace
}  // namespace vellumary
