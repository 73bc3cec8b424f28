/*
 * Checks the provider rows of the settings editor from loading to saving. providers_view builds
 * the rows and the suggested Ollama model from Settings and a memory reading; provider_row and
 * chosen_model then turn an edited view into what a request uses. next_pending_key_save walks the
 * edited keys, and apply_key_save puts the answer for one key back into its row. The last test
 * covers the equality of the Ollama check state, including the report it carries.
 */
#include "src/app/settings/provider_rows.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

// The 64-bit type matters: 16 * gib is 2^34, which does not fit in 32 bits.
constexpr uint64_t gib = uint64_t{1} << 30;

// One default row for each catalogue provider. The tests below use fixed indexes up to 8, so they
// rely on the catalogue holding nine providers in a fixed order.
std::vector<ProviderRow> nine_rows() { return std::vector<ProviderRow>(catalog::PROVIDERS.size()); }

TEST(ProviderRows, TheSuggestedOllamaModelFollowsTheInstalledMemory) {
    struct MemoryCase {
        const char* name;
        std::optional<uint64_t> bytes;
        const char* model;
    };
    // Both limits are inclusive: exactly 15 GiB gives the 12b model and exactly 7 GiB the 4b one.
    // The fractions multiply before they divide, because 9 / 10 alone would be 0 in integers.
    // Unknown memory gets the middle model, not the smallest.
    const MemoryCase cases[] = {
        {"16 GiB", 16 * gib, "gemma3:12b"},
        {"15 GiB", 15 * gib, "gemma3:12b"},
        {"14.9 GiB", 14 * gib + 9 * gib / 10, "gemma3:4b"},
        {"7 GiB", 7 * gib, "gemma3:4b"},
        {"6.9 GiB", 6 * gib + 9 * gib / 10, "gemma3:1b"},
        {"unknown", std::nullopt, "gemma3:4b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The memory reading is passed in as a callable, so the result does not depend on the
        // machine that runs the test.
        const auto view = app::providers_view(Settings{}, [&] { return c.bytes; });
        EXPECT_EQ(view.suggested_ollama_model, c.model);
    }
}

TEST(ProviderRows, TheViewTakesEachProvidersSettings) {
    Settings s;
    s.default_provider = "Grok";
    s.ollama_server_url = "http://192.168.1.4:11434";
    // The third value is has_api_key and the last one key_host; both must reach row 3, the row of
    // Grok.
    s.providers["Grok"] = ProviderConfig{"grok-x", true, true, std::nullopt, "https://api.x.ai"};
    s.providers["OpenAICompatible"] = ProviderConfig{std::nullopt, false, false, "http://local:8080/v1", std::nullopt};
    const auto view = app::providers_view(s, [] { return std::optional<uint64_t>(8 * gib); });
    ASSERT_EQ(view.rows.size(), 9U);
    EXPECT_EQ(view.provider_id, "Grok");
    EXPECT_EQ(view.ollama_server_text, "http://192.168.1.4:11434");
    EXPECT_EQ(view.ollama_server_url, "http://192.168.1.4:11434");
    EXPECT_EQ(view.rows[3].model, "grok-x");
    EXPECT_EQ(view.rows[3].model_text, "grok-x");
    EXPECT_EQ(view.rows[3].key_host, "https://api.x.ai");
    EXPECT_TRUE(view.rows[3].has_api_key);
    EXPECT_EQ(view.rows[8].base_url_text, "http://local:8080/v1");
    // Row 0 belongs to a provider without an entry in the settings, so it stays a default row.
    EXPECT_EQ(view.rows[0], ProviderRow{});
    EXPECT_EQ(view.ollama_check, OllamaCheckState{});
    EXPECT_TRUE(std::holds_alternative<OllamaPullState::Idle>(view.ollama_pull));
    EXPECT_EQ(view.request_counter, 0U);
    // A freshly loaded view must give the same record as the settings themselves, otherwise
    // opening the editor would already look like a change.
    EXPECT_EQ(app::providers_record(view), app::copy_settings_part(s)) << "the record is the settings' view again";
}

TEST(ProviderRows, ARowGivesTheRequestsProviderSettings) {
    auto rows = nine_rows();
    rows[2].model = "gemini-x";
    rows[2].key_host = "https://generativelanguage.googleapis.com";
    rows[2].has_api_key = true;
    rows[8].base_url_text = "   ";
    rows[7].base_url_text = " \thttp://h:1/v1 ";
    struct RowCase {
        const char* name;
        std::size_t rows;
        std::size_t index;
        ProviderConfig expected;
    };
    // The last two cases ask for an index equal to the number of rows and get a default
    // ProviderConfig. In "past fewer rows" row 2 is filled in the vector but lies outside the span
    // of two, so the span's size is the bound, not the catalogue's.
    const RowCase cases[] = {
        {"copied", 9, 2, {"gemini-x", true, true, std::nullopt, "https://generativelanguage.googleapis.com"}},
        {"a blank base address is none", 9, 8, {std::nullopt, true, false, std::nullopt, std::nullopt}},
        {"the base address trimmed", 9, 7, {std::nullopt, true, false, "http://h:1/v1", std::nullopt}},
        {"past the rows", 9, 9, {}},
        {"past fewer rows", 2, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::provider_row(std::span(rows).first(c.rows), c.index), c.expected);
    }
}

TEST(ProviderRows, TheChosenOllamaModelFallsBackToTheSuggestion) {
    struct ModelCase {
        std::optional<std::string> model;
        std::size_t rows;
        const char* chosen;
    };
    // U+00A0 is the no-break space, so a model made of it and a plain space counts as blank. With
    // four rows the Ollama row, index 4, does not exist, and the suggestion is used although a
    // model was set.
    const ModelCase cases[] = {
        {"llama3:8b", 9, "llama3:8b"}, {"  qwen3 ", 9, "qwen3"}, {" \u00a0", 9, "gemma3:4b"},
        {std::nullopt, 9, "gemma3:4b"}, {"llama3:8b", 4, "gemma3:4b"},
    };
    for (const auto& c : cases) {
        ProvidersView view;
        view.rows = nine_rows();
        view.rows[4].model = c.model;
        // The cut comes after row 4 is written: with four rows the assignment above would
        // otherwise be out of range.
        view.rows.resize(c.rows);
        view.suggested_ollama_model = "gemma3:4b";
        EXPECT_EQ(app::chosen_model(view), c.chosen) << c.model.value_or("(none)");
    }
}

TEST(ProviderRows, AKeySaveAnswerUpdatesItsRow) {
    ProviderRow before;
    before.has_api_key = true;
    before.key_missing = true;
    before.key_host = "https://old.example";
    before.key_state = KeyState::Saving;
    struct SaveCase {
        const char* name;
        KeySaveOutcome outcome;
        bool has_api_key;
        bool key_missing;
        std::optional<std::string> key_host;
        KeyState state;
    };
    // The outcome holds true for a stored key, false for a removed one, or an error text. A
    // failure changes just the state, from Saving to Failed: the old key is still the stored one,
    // so its flags and host stay.
    const SaveCase cases[] = {
        {"stored", true, true, false, "https://api.openai.com", KeyState::Stored},
        {"removed", false, false, false, std::nullopt, KeyState::None},
        {"failed", std::unexpected(std::string("refused")), true, true, "https://old.example", KeyState::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = nine_rows();
        rows[0] = before;
        app::apply_key_save(rows, 0, "https://api.openai.com", c.outcome);
        EXPECT_EQ(rows[0].has_api_key, c.has_api_key);
        EXPECT_EQ(rows[0].key_missing, c.key_missing);
        EXPECT_EQ(rows[0].key_host, c.key_host);
        EXPECT_EQ(rows[0].key_state, c.state);
        // The neighbouring row shows that the answer touches no row but its own.
        EXPECT_EQ(rows[1], ProviderRow{});
    }
    auto rows = nine_rows();
    const auto unchanged = rows;
    // Index 9 is one past the last row; an answer for a row that does not exist is ignored.
    app::apply_key_save(rows, 9, "https://api.openai.com", true);
    EXPECT_EQ(rows, unchanged);
}

TEST(ProviderRows, PendingKeySavesAreTheEditedRowsWithTheirCurrentHosts) {
    auto rows = nine_rows();
    rows[0].key_text.assign("  sk-new \n");
    rows[0].key_edited = true;
    rows[1].key_text.assign("not edited");
    rows[4].key_text.assign(" \t ");  // cleared: the stored key goes
    rows[4].key_edited = true;
    rows[8].key_edited = true;  // no address yet: no host
    rows[8].base_url_text = "  ";
    std::vector<PendingKeySave> saves;
    // The cursor of the walk, owned by the caller: each call starts at it and moves it past the
    // row it returns. It must be kept between calls, or the same row would come back and this loop
    // would not end.
    std::size_t next = 0;
    while (auto save = app::next_pending_key_save(rows, next, "http://127.0.0.1:11434")) saves.push_back(*save);
    ASSERT_EQ(saves.size(), 3U);
    // The host depends on the row: row 0 gets its provider's own address, row 4 the Ollama server
    // address passed in, and row 8 its typed base address, which is blank here and so gives none.
    // Row 1 is skipped because its text was never marked as edited.
    EXPECT_EQ(saves[0], (PendingKeySave{SecretString("sk-new"), 0, "https://api.openai.com"}));
    EXPECT_EQ(saves[1], (PendingKeySave{SecretString(), 4, "http://127.0.0.1:11434"}));
    EXPECT_TRUE(saves[1].key.empty());
    EXPECT_EQ(saves[2], (PendingKeySave{SecretString(), 8, std::nullopt}));
    EXPECT_EQ(next, 9U);
    EXPECT_FALSE(app::next_pending_key_save(rows, next, "http://127.0.0.1:11434"));

    rows.resize(11);  // rows past the catalogue get no host
    rows[10].key_edited = true;
    rows[10].key_text.assign("k");
    // Row 9 is not edited, so the walk passes over it and returns row 10.
    next = 9;
    EXPECT_EQ(app::next_pending_key_save(rows, next, ""), (PendingKeySave{SecretString("k"), 10, std::nullopt}));
}

TEST(OllamaCheckState, EqualityComparesTheStateAndItsReport) {
    // Starts from one fixed report and lets the caller change it, so each unequal pair built with
    // it differs in a single respect.
    const auto checked = [](auto change) {
        OllamaCheck report{{{"gemma3:4b", VisionSupport::Yes}}, std::string("0.9.1"), true, 7};
        change(report);
        return OllamaCheckState{OllamaCheckState::Checked{report}};
    };
    const auto same = [](OllamaCheck&) {};
    struct EqCase {
        const char* name;
        OllamaCheckState a;
        OllamaCheckState b;
        bool equal;
    };
    // The alternative counts as well as its content: the default state and Checking{0} are unequal
    // although the number is zero. Two missing versions are equal when their failure codes match.
    const EqCase cases[] = {
        {"not checked", {}, {}, true},
        {"checking 3 and 3", {OllamaCheckState::Checking{3}}, {OllamaCheckState::Checking{3}}, true},
        {"checking 3 and 4", {OllamaCheckState::Checking{3}}, {OllamaCheckState::Checking{4}}, false},
        {"different states", {}, {OllamaCheckState::Checking{0}}, false},
        {"same report", checked(same), checked(same), true},
        {"another number", checked(same), checked([](OllamaCheck& r) { r.request = 8; }), false},
        {"another installed flag", checked(same), checked([](OllamaCheck& r) { r.installed = false; }), false},
        {"another version", checked(same), checked([](OllamaCheck& r) { r.version = "0.9.2"; }), false},
        {"no version, same code", checked([](OllamaCheck& r) { r.version = std::unexpected(VersionFailure::TimedOut); }),
         checked([](OllamaCheck& r) { r.version = std::unexpected(VersionFailure::TimedOut); }), true},
        {"no version, other code",
         checked([](OllamaCheck& r) { r.version = std::unexpected(VersionFailure::TimedOut); }),
         checked([](OllamaCheck& r) { r.version = std::unexpected(VersionFailure::Failed); }), false},
        {"another vision flag", checked(same),
         checked([](OllamaCheck& r) { r.models[0].vision = VisionSupport::No; }), false},
        {"one more model", checked(same), checked([](OllamaCheck& r) { r.models.push_back({"x", {}}); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared in both orders, since equality must be symmetric.
        EXPECT_EQ(OllamaCheckState::eq(c.a, c.b), c.equal);
        EXPECT_EQ(OllamaCheckState::eq(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace vellumary
