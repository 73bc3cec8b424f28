// The provider cards: each catalogue row's kind and buttons, the model drop-down's rows and what a
// pick stores, the failure and status texts, the custom endpoint's address and origin rules, the
// key field's edits and saves, and the Ollama card's status lines, download button and bar.
#include "src/screens/providers_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/i18n/i18n.h"
#include "src/display/widgets/palette.h"
#include "support/draw_order.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using providers_view::CardKind;
using providers_view::FailureContext;
using toolkit::AccessRole;
using Verdict = KeyTestOutcome::Verdict;

// Positions in catalog::PROVIDERS. The same index selects the provider's row in the settings state
// and appears in the SaveKey message, so a reordered catalogue means changing these too.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::size_t openrouter = 6;
constexpr std::size_t compatible = 8;

const ProviderInfo& entry(std::size_t index) { return catalog::PROVIDERS[index]; }

TEST(ProviderCards, EachCatalogueRowGetsItsKindAndButtons) {
    // What one catalogue entry should give: its card kind, whether the test button shows before a
    // model is chosen, whether there is a button for the key page, and the text of the drop-down's
    // first row.
    struct Row {
        CardKind kind;
        bool test_without_choice;
        bool key_page;
        const char* first_item;
    };
    // In the order of catalog::PROVIDERS. The first five have a default model, so they can be
    // tested without a choice; the last four start with "Choose a model…" and cannot.
    const std::array<Row, 9> rows{{
        {CardKind::Key, true, true, "Default (gpt-6-luna)"},
        {CardKind::Key, true, true, "Default (claude-haiku-5-5)"},
        {CardKind::Key, true, true, "Default (gemini-3.5-flash-lite)"},
        {CardKind::Key, true, true, "Default (grok-4.3)"},
        {CardKind::Ollama, true, false, "Default (gemma3:4b)"},
        {CardKind::Key, false, true, "Choose a model…"},
        {CardKind::Key, false, true, "Choose a model…"},
        {CardKind::Key, false, true, "Choose a model…"},
        {CardKind::CustomEndpoint, false, false, "Choose a model…"},
    }};
    i18n::set_language("en");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& want = rows[i];
        EXPECT_EQ(providers_view::card_kind(entry(i)), want.kind) << i;
        // A fresh row has no model chosen, which is the state that test_without_choice describes.
        ProviderRow row;
        EXPECT_EQ(providers_view::key_buttons_shown(entry(i), row).test, want.test_without_choice) << i;
        EXPECT_EQ(providers_view::key_buttons_shown(entry(i), row).key_page, want.key_page) << i;
        // A model of spaces counts as no choice, so the test button has to stay as it was for the
        // empty row.
        row.model = "  ";
        EXPECT_EQ(providers_view::key_buttons_shown(entry(i), row).test, want.test_without_choice) << "blank " << i;
        row.model = "some/model";
        // With a real model the test button is offered for each of the nine entries, including
        // those that had none before.
        EXPECT_TRUE(providers_view::key_buttons_shown(entry(i), row).test) << i;
        // The model passed in appears only in the Ollama row's text; the other defaults do not
        // depend on it.
        EXPECT_EQ(providers_view::first_model_item(entry(i), "gemma3:4b"), want.first_item) << i;
    }
}

TEST(ProviderCards, TheModelDropDownsRowsAndSelection) {
    const std::vector<std::string> listed{"a", "b", "c"};
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        std::vector<std::string> items;
        std::size_t selected;
    };
    // The first row "F" is the default and has index 0. A choice is trimmed before it is compared:
    // "  c " matches "c" at index 3. An unlisted " x " is appended as "x" at index 4. A choice
    // spelled "F" is not taken for the first row either; it gets its own row at the end.
    const std::vector<Case> cases{
        {"none", std::nullopt, {"F", "a", "b", "c"}, 0},
        {"listed", "b", {"F", "a", "b", "c"}, 2},
        {"listed, padded", "  c ", {"F", "a", "b", "c"}, 3},
        {"unlisted, last", " x ", {"F", "a", "b", "c", "x"}, 4},
        {"blank", "   ", {"F", "a", "b", "c"}, 0},
        {"the first row's text is no listed id", "F", {"F", "a", "b", "c", "F"}, 4},
    };
    for (const Case& c : cases) {
        const auto built = providers_view::model_items("F", listed, c.chosen);
        EXPECT_EQ(built.items, c.items) << c.name;
        EXPECT_EQ(built.selected, c.selected) << c.name;
    }
    const std::vector<std::string> items{"F", " padded ", "b"};
    EXPECT_EQ(providers_view::picked_model(items, 0), std::nullopt) << "the first row clears the choice";
    EXPECT_EQ(providers_view::picked_model(items, 1), "padded") << "trimmed where it is chosen";
    // Index 3 is one past the three items; it gives no model instead of reading beyond the list.
    EXPECT_EQ(providers_view::picked_model(items, 3), std::nullopt);
}

TEST(ProviderCards, FailureTextsByKindAndContext) {
    i18n::set_language("en");
    // Only the Ollama text for an unreachable server quotes this address; the other providers'
    // texts leave it out.
    const std::string url = "http://10.0.0.5:11434";
    struct Case {
        std::size_t provider;
        Verdict kind;
        std::optional<std::uint16_t> status;
        const char* key_test;
        const char* listing;
    };
    // Refused key, denied access, unreachable server and reached limit read the same in both
    // contexts. ModelNotFound and Failed differ: a key test names the model or the translation, a
    // listing says that the models could not be listed. Without a status the "(HTTP n)" part is
    // dropped, as the two ModelNotFound cases show with 404 and with none.
    const std::vector<Case> cases{
        {openai, Verdict::KeyRejected, 401, "OpenAI refuses this key. Check that you copied it in full.",
         "OpenAI refuses this key. Check that you copied it in full."},
        {openai, Verdict::AccessDenied, 403,
         "OpenAI recognizes this key, but it has no access to this model or service. Check the key's rights in your "
         "OpenAI account, or choose another model.",
         "OpenAI recognizes this key, but it has no access to this model or service. Check the key's rights in your "
         "OpenAI account, or choose another model."},
        {openai, Verdict::Unreachable, std::nullopt, "Could not reach OpenAI. Check your Internet connection.",
         "Could not reach OpenAI. Check your Internet connection."},
        {ollama, Verdict::Unreachable, std::nullopt,
         "The Ollama server does not answer at http://10.0.0.5:11434. Check the server address in Settings > AI "
         "Providers > Ollama.",
         "The Ollama server does not answer at http://10.0.0.5:11434. Check the server address in Settings > AI "
         "Providers > Ollama."},
        {openrouter, Verdict::Limited, 429, "Your OpenRouter account has no credit left or has reached its limit.",
         "Your OpenRouter account has no credit left or has reached its limit."},
        {openai, Verdict::ModelNotFound, 404, "The model m-1 is not available for this OpenAI account.",
         "The models of OpenAI could not be listed (HTTP 404)."},
        {openai, Verdict::ModelNotFound, std::nullopt, "The model m-1 is not available for this OpenAI account.",
         "The models of OpenAI could not be listed."},
        {openai, Verdict::Failed, 500,
         "OpenAI could not translate this text (HTTP 500). Try again, or choose another model.",
         "The models of OpenAI could not be listed (HTTP 500)."},
        {compatible, Verdict::Failed, std::nullopt, "The Compatible OpenAI key test failed.",
         "The models of Compatible OpenAI could not be listed."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(providers_view::probe_error_text(entry(c.provider), c.kind, c.status, "m-1", FailureContext::KeyTest, url),
                  c.key_test);
        EXPECT_EQ(providers_view::probe_error_text(entry(c.provider), c.kind, c.status, "m-1", FailureContext::Listing, url),
                  c.listing);
    }
    // models_error_text takes the failure as a listing returns it and gives the listing text; a
    // refused key does not show its 401.
    ProbeFailure failure;
    failure.verdict = Verdict::KeyRejected;
    failure.status = 401;
    EXPECT_EQ(providers_view::models_error_text(entry(openai), failure, url),
              "OpenAI refuses this key. Check that you copied it in full.");
}

TEST(ProviderCards, TheTestStatusLineByState) {
    i18n::set_language("en");
    KeyTestOutcome works;
    works.kind = Verdict::Works;
    works.model = "gpt-x";
    works.answer = "Bonjour";
    KeyTestOutcome failed;
    failed.kind = Verdict::Failed;
    failed.model = "gpt-x";
    failed.status_present = true;
    failed.status = 502;
    ProbeFailure refused;
    refused.verdict = Verdict::KeyRejected;
    // An untested key gives no line at all, which is different from an empty one. The number in
    // Testing does not reach the text. A Listed count produces the Ollama server's sentence even
    // for the OpenAI entry used here, while a Listed error goes through the provider's failure
    // texts.
    const std::vector<std::pair<KeyTestState::Value, std::optional<std::string>>> cases{
        {KeyTestState::Untested{}, std::nullopt},
        {KeyTestState::Testing{3}, "Testing…"},
        {KeyTestState::Tested{works}, "It works with gpt-x. Translation received: Bonjour"},
        {KeyTestState::Tested{failed}, "OpenAI could not translate this text (HTTP 502). Try again, or choose another model."},
        {KeyTestState::Listed{std::size_t{12}}, "The Ollama server answers (models available: 12)."},
        {KeyTestState::Listed{std::unexpected(refused)}, "OpenAI refuses this key. Check that you copied it in full."},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(providers_view::test_status_text(entry(openai), state, "http://localhost:11434"), text);
    }
    // With no answer the sentence still appears and simply ends after the colon and its space.
    works.answer.reset();
    EXPECT_EQ(providers_view::test_status_text(entry(openai), KeyTestState::Tested{works}, ""),
              "It works with gpt-x. Translation received: ");
}

TEST(ProviderCards, TheKeyNotes) {
    i18n::set_language("en");
    ProviderRow row;
    // Reads `row` by reference, so each call reflects the fields set just before it. The texts are
    // copied into strings for the comparison.
    const auto notes = [&] {
        const auto n = providers_view::key_storage_text(row);
        return std::pair{std::string(n.saved), std::string(n.other_host)};
    };
    EXPECT_EQ(notes(), (std::pair<std::string, std::string>{"", ""}));
    // While a save is under way there is no note; one appears only with the result, stored or
    // failed.
    row.key_state = KeyState::Saving;
    EXPECT_EQ(notes().first, "");
    row.key_state = KeyState::Stored;
    EXPECT_EQ(notes().first, "Key saved on this computer.");
    row.key_state = KeyState::Failed;
    // The two notes depend on separate fields, key_state and key_missing, so both can be shown at
    // once.
    row.key_missing = true;
    EXPECT_EQ(notes(), (std::pair<std::string, std::string>{
                           "The key could not be saved.",
                           "The key kept for another address is not used. Type it again for this address."}));
}

TEST(ProviderCards, TheCustomEndpointsAddressAndOrigin) {
    const std::string origin = "http://127.0.0.1:8080";
    // `emptied` stands for two effects that go together: the typed key is cleared and key_missing
    // is set.
    struct Case {
        const char* address;
        bool invalid;
        bool has_key;
        std::optional<std::string> key_host;
        bool emptied;
    };
    const std::vector<Case> cases{
        {"", true, false, std::nullopt, false},
        {"", true, true, origin, true},
        {"http://example.com", true, false, std::nullopt, false},
        {"ftp://x", true, false, std::nullopt, false},
        {"https://", true, false, std::nullopt, false},
        {"http://[::1]:99999", true, false, std::nullopt, false},
        {"https://bücher.example/v1", false, false, std::nullopt, false},
        {"  http://127.0.0.1:8080/v1  ", false, true, origin, false},
        {"http://127.0.0.1:8080", false, false, origin, false},
        {"http://127.0.0.1:8081/v1", false, true, origin, true},
        {"http://127.0.0.1:8081/v1", false, false, origin, true},
        {"http://127.0.0.1:8081/v1", false, true, std::nullopt, true},
        {"http://127.0.0.1:8081/v1", false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ProviderRow row;
        row.base_url_text = c.address;
        row.has_api_key = c.has_key;
        row.key_host = c.key_host;
        // Each case starts with a typed key, so an empty field afterwards shows that the address
        // check cleared it.
        row.key_text = SecretString("sk-kept");
        // False means that no key has to be read again. That holds throughout here, because none
        // of the rows starts with key_missing set.
        EXPECT_FALSE(providers_view::apply_server_address(entry(compatible), row, "http://localhost:11434"));
        EXPECT_EQ(row.server_invalid, c.invalid) << c.address;
        EXPECT_EQ(row.key_text.empty(), c.emptied) << c.address;
        EXPECT_EQ(row.key_missing, c.emptied) << c.address;
        EXPECT_EQ(row.base_url_text, c.address) << "the address stays in its field";
    }
}

TEST(ProviderCards, BackAtTheKeysOwnOriginTheNoteGoesAndTheKeyIsReadAgain) {
    const std::string origin = "http://127.0.0.1:8080";
    // Both values take the same path: the match goes by key_host, and has_api_key comes out as it
    // went in.
    for (const bool has_key : {true, false}) {
        ProviderRow row;
        row.has_api_key = has_key;
        row.key_host = origin;
        row.key_missing = true;  // left by a visit to another address
        row.base_url_text = "http://127.0.0.1:8081/v1";
        EXPECT_FALSE(providers_view::apply_server_address(entry(compatible), row, "http://localhost:11434"));
        EXPECT_TRUE(row.key_missing);
        // Back at the key's origin; the added /v1 is a path and does not make it another address.
        row.base_url_text = origin + "/v1";
        // True tells the caller to read the key again. It is returned on the step that clears
        // key_missing, so the repeated call below, with the note already gone, returns false.
        EXPECT_TRUE(providers_view::apply_server_address(entry(compatible), row, "http://localhost:11434")) << has_key;
        EXPECT_FALSE(row.key_missing);
        EXPECT_EQ(row.has_api_key, has_key) << "the key store's answer decides";
        // Leaving the field again at the same address reads nothing more.
        EXPECT_FALSE(providers_view::apply_server_address(entry(compatible), row, "http://localhost:11434"));
    }
}

// Builds the state of a finished check. The version is either a text or a failure, and `installed`
// is passed separately, so a case can combine a server that does not answer with an Ollama that is
// present.
OllamaCheckState reported(std::expected<std::string, VersionFailure> version, bool installed,
                          std::vector<InstalledModel> models = {}) {
    return OllamaCheckState{OllamaCheckState::Checked{OllamaCheck{std::move(models), std::move(version), installed, 1}}};
}

TEST(OllamaCard, TheStatusLineAndBannerByReportAndLocality) {
    i18n::set_language("en");
    const std::string local = "http://localhost:11434";
    const std::string remote = "http://192.0.2.7:11434";
    const auto none = std::unexpected(VersionFailure::Unreachable);
    struct Case {
        const char* name;
        OllamaCheckState check;
        std::string url;
        std::optional<std::string> line;
        bool banner;
    };
    const std::vector<Case> cases{
        {"not checked", {}, local, std::nullopt, false},
        {"checking", OllamaCheckState{OllamaCheckState::Checking{2}}, local, "Testing…", false},
        {"running", reported("0.12.3", true), local, "Status: Running (v0.12.3)", false},
        {"running far away", reported("0.12.3", false), remote, "Status: Running (v0.12.3)", false},
        {"not installed", reported(none, false), local, "Status: Not installed", true},
        {"start failed", reported(none, true), local,
         "Status: Installed, but Ollama could not be started. Try launching it manually.", false},
        {"silent remote", reported(none, false), remote,
         "The Ollama server does not answer at http://192.0.2.7:11434. Check the server address in Settings > AI "
         "Providers > Ollama.",
         false},
        {"loopback address", reported(none, false), "http://127.0.0.1:11434", "Status: Not installed", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(providers_view::ollama_status_text(c.check, c.url), c.line) << c.name;
        EXPECT_EQ(providers_view::shows_install_banner(c.check, c.url), c.banner) << c.name;
    }
}

TEST(OllamaCard, TheDownloadButtonOnlyWithoutTheModelInUseAndWithoutARunningDownload) {
    const OllamaPullState::Value idle = OllamaPullState::Idle{};
    const OllamaPullState::Value running = OllamaPullState::Running{"gemma3:4b", std::nullopt, std::nullopt, 3};
    // Names are compared without regard to case, and a name without a tag means ":latest". So
    // "gemma3" is present, while "gemma3:4b" is another tag and still has to be downloaded. A
    // model that cannot read images counts as installed all the same.
    const auto installed = reported("0.9", true, {{"GEMMA3:latest", VisionSupport::Yes}, {"qwen3:8b", VisionSupport::No}});
    EXPECT_FALSE(providers_view::shows_download(installed, idle, "gemma3")) << "gemma3 is GEMMA3:latest";
    EXPECT_FALSE(providers_view::shows_download(installed, idle, "Qwen3:8B"));
    EXPECT_TRUE(providers_view::shows_download(installed, idle, "gemma3:4b"));
    // The model is missing here as well; only the running download hides the button.
    EXPECT_FALSE(providers_view::shows_download(installed, running, "gemma3:4b"));
    EXPECT_TRUE(providers_view::shows_download(reported("0.9", true), idle, "gemma3:4b")) << "a report without models";
    // The button needs a server that answered. A failed version hides it even though Ollama is
    // installed, and so does the state before a check.
    EXPECT_FALSE(providers_view::shows_download(reported(std::unexpected(VersionFailure::Failed), true), idle, "x"));
    EXPECT_FALSE(providers_view::shows_download(OllamaCheckState{}, idle, "x"));
}

TEST(OllamaCard, TheBarFillsUpToItsWidth) {
    // The percentage is an unsigned byte, so values up to 255 can arrive. 250 must give 1.0 and
    // not 2.5, or the fill would run past the bar.
    for (const auto& [percent, fraction] : {std::pair{0, 0.0f}, {1, 0.01f}, {50, 0.5f}, {100, 1.0f}, {250, 1.0f}}) {
        EXPECT_FLOAT_EQ(providers_view::bar_fraction(static_cast<std::uint8_t>(percent)), fraction) << percent;
    }
}

TEST(OllamaCard, AnAddressThatFailsTheCheckKeepsTheOneInUse) {
    ProvidersView providers;
    // ollama_server_text is what the field holds, ollama_server_url the address in use. Only a
    // text that passes the check is copied from the first to the second.
    providers.ollama_server_url = "http://localhost:11434";
    for (const char* bad : {"", "   ", "ftp://x", "https://", "http://[::1]:99999"}) {
        providers.ollama_server_text = bad;
        providers_view::apply_ollama_address(providers);
        EXPECT_TRUE(providers.ollama_server_invalid) << bad;
        EXPECT_EQ(providers.ollama_server_url, "http://localhost:11434") << bad;
    }
    // The flag is still set from the last bad address, so a good one has to clear it. The address
    // is stored without its surrounding spaces. Unlike the custom endpoint, this server may be
    // another machine over plain http.
    providers.ollama_server_text = " http://192.0.2.7:11434 ";
    providers_view::apply_ollama_address(providers);
    EXPECT_FALSE(providers.ollama_server_invalid) << "plain http to another machine is allowed";
    EXPECT_EQ(providers.ollama_server_url, "http://192.0.2.7:11434");
}

// The cards drawn by the real tab of a headless App.
class ProviderCardsTab : public test::PrefsFixture {
protected:
    void SetUp() override {
        PrefsFixture::SetUp();
        // Tall enough for all nine cards.
        headless.set_screen_size({800, 5000});
        show_tab(PrefsTab::Providers);
    }
    // A live reference into the app's state. Writing through it changes what the next frames draw,
    // so call settle() before looking at the cards; reading it shows what the controls stored.
    ProviderRow& row(std::size_t index) { return app->view_state.settings.providers.rows[index]; }
    // Counts equal labels, because several cards carry the same button text and a plain lookup
    // would not tell one from four.
    [[nodiscard]] std::size_t count(AccessRole role, std::string_view label) {
        std::size_t n = 0;
        for (const auto* r : records_of(role)) n += r->label == label ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool shows(std::string_view text) { return record(AccessRole::Label, text) != nullptr; }
    // Focuses the field, types, and clicks where nothing is, which takes the focus away.
    void type_into(AccessRole role, std::string_view label, std::string_view text) {
        click(role, label);
        frame({toolkit::TextEvent{std::string(text)}});
        frame();
    }
    // Losing the focus is what triggers the key save and the check of the server address, so tests
    // of either have to call this after typing.
    void leave_field() { click({5, 600}); }
};

TEST_F(ProviderCardsTab, TheButtonsFollowTheCatalogueAndTheChosenModel) {
    // The four key providers with a default model. The Ollama card has "Check Status" in its
    // place, and the remaining cards wait for a chosen model.
    EXPECT_EQ(count(AccessRole::Button, "Test the key"), 4u);
    EXPECT_EQ(count(AccessRole::Button, "Load Models"), 9u);
    EXPECT_EQ(count(AccessRole::Button, "Check Status"), 1u);
    // The seven entries whose key_page is true in the catalogue table above; the two left out are
    // checked to have no such button.
    for (const char* name : {"OpenAI", "Claude", "Gemini", "Grok", "Ollama Cloud", "OpenRouter", "Hugging Face"}) {
        EXPECT_EQ(count(AccessRole::Button, "Get your " + std::string(name) + " key"), 1u) << name;
    }
    EXPECT_EQ(count(AccessRole::Button, "Get your Ollama key"), 0u);
    EXPECT_EQ(count(AccessRole::Button, "Get your Compatible OpenAI key"), 0u);
    // OpenRouter has no default, so its test button appears only with this choice and raises the
    // count from 4 to 5.
    row(openrouter).model = "openai/gpt-x";
    settle();
    EXPECT_EQ(count(AccessRole::Button, "Test the key"), 5u);
    click(AccessRole::Button, "Get your OpenAI key");
    // The click only queues a message for the app to handle; the card does not open the page
    // itself.
    EXPECT_EQ(queued<UiMessage::OpenKeyPage>(), 1u);
}

TEST_F(ProviderCardsTab, PickingAModelStoresItTrimmedAndTheFirstRowClearsIt) {
    // The middle id is padded on purpose: the drop-down shows it as listed, but the pick stores it
    // without the spaces.
    row(openai).models = {"gpt-a", " gpt-b ", "gpt-c"};
    row(openai).model = "gpt-z";
    settle();
    ASSERT_NE(combo("OpenAI Model"), nullptr);
    EXPECT_EQ(combo("OpenAI Model")->value, "gpt-z") << "an unlisted choice stays selected as the last row";
    pick("OpenAI Model", " gpt-b ");
    EXPECT_EQ(row(openai).model, "gpt-b");
    settle();
    // A listed id is matched exactly: the trimmed choice is a row of its own, selected.
    EXPECT_EQ(combo("OpenAI Model")->value, "gpt-b");
    // The first row stands for the default, so picking it removes the stored model and does not
    // store the row's text.
    pick("OpenAI Model", "Default (gpt-6-luna)");
    EXPECT_EQ(row(openai).model, std::nullopt);
}

TEST_F(ProviderCardsTab, AKeyEditResetsTheTestAndLeavingTheFieldSavesItOnce) {
    // A running test and a stored key are set up first, so that the edit has something to reset:
    // both describe the old key.
    row(openai).test = KeyTestState::Testing{4};
    row(openai).key_state = KeyState::Stored;
    type_into(AccessRole::PasswordInput, "Your OpenAI API key", "sk-new");
    EXPECT_EQ(row(openai).key_text.view(), "sk-new");
    EXPECT_TRUE(row(openai).key_edited);
    EXPECT_EQ(row(openai).key_state, KeyState::None);
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Untested{}});
    // Nothing is saved while the field still has the focus; the edit is only marked by key_edited.
    EXPECT_EQ(queued<UiMessage::SaveKey>(), 0u);
    leave_field();
    // Two frames more than needed: a save repeated on each frame after the focus left would show
    // up as a count above 1.
    frame();
    frame();
    EXPECT_FALSE(row(openai).key_edited);
    EXPECT_EQ(row(openai).key_state, KeyState::Saving);
    ASSERT_EQ(queued<UiMessage::SaveKey>(), 1u);
    // The count of exactly one was asserted just before, so the search is sure to find the message
    // and `save` can be dereferenced.
    const auto save = std::find_if(messages.begin(), messages.end(), [](const UiMessage& m) { return m.is<UiMessage::SaveKey>(); });
    EXPECT_EQ(save->get_if<UiMessage::SaveKey>()->index, openai);
}

TEST_F(ProviderCardsTab, TheEyeShowsTheKeyInClear) {
    row(openai).key_text = SecretString("sk-visible");
    settle();
    ASSERT_NE(record(AccessRole::PasswordInput, "Your OpenAI API key"), nullptr);
    click(AccessRole::Button, "Show the key");
    EXPECT_TRUE(row(openai).key_shown);
    settle();
    // The label stays the same but the role changes from PasswordInput to TextInput, so the lookup
    // has to ask for the new role. The key's text can then be read from the record's value.
    const auto* shown = record(AccessRole::TextInput, "Your OpenAI API key");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->value, "sk-visible");
    EXPECT_NE(record(AccessRole::Button, "Hide the key"), nullptr);
}

TEST_F(ProviderCardsTab, ACustomEndpointKeyEditKeepsTheTestAndClearsTheOtherAddressNote) {
    row(compatible).key_missing = true;
    // Unlike on the OpenAI card, typing a key here leaves the test state as it is; only the note
    // about the other address goes.
    row(compatible).test = KeyTestState::Testing{2};
    settle();
    EXPECT_TRUE(shows("The key kept for another address is not used. Type it again for this address."));
    type_into(AccessRole::PasswordInput, "Your Compatible OpenAI API key", "k");
    EXPECT_FALSE(row(compatible).key_missing);
    EXPECT_EQ(row(compatible).test, KeyTestState::Value{KeyTestState::Testing{2}});
    EXPECT_EQ(count(AccessRole::Button, "Test the key"), 4u) << "none on the custom endpoint";
}

TEST_F(ProviderCardsTab, TheCustomModelFieldStoresItsTextTrimmed) {
    // The field is not left: the model is stored while typing. model_text keeps the spaces as
    // typed, and `model` gets the trimmed id.
    type_into(AccessRole::TextInput, "Compatible OpenAI: Model", "  llama-x  ");
    EXPECT_EQ(row(compatible).model, "llama-x");
    EXPECT_EQ(row(compatible).model_text, "  llama-x  ");
}

TEST_F(ProviderCardsTab, AnEmptyServerAddressIsInvalidOnLeavingTheField) {
    // Nothing is typed. Focusing the field and leaving it is enough to run the check on the empty
    // address.
    click(AccessRole::TextInput, "Server address");
    leave_field();
    settle();
    EXPECT_TRUE(row(compatible).server_invalid);
    EXPECT_TRUE(shows("Enter an https:// address followed by a server name (http:// only for this computer)."));
}

TEST_F(ProviderCardsTab, TheListingsLineAndTheListedIdsKeptAfterAFailure) {
    // The ids are held apart from model_list, which only records how the last listing went.
    // Loading and Failed change the line below the drop-down, and the old ids can still be picked.
    row(openai).models = {"gpt-kept"};
    row(openai).model_list = ModelListState::Loading{3};
    settle();
    EXPECT_TRUE(shows("Loading the models…"));
    ProbeFailure refused;
    refused.verdict = Verdict::KeyRejected;
    refused.status = 401;
    row(openai).model_list = ModelListState::Failed{refused};
    settle();
    EXPECT_TRUE(shows("OpenAI refuses this key. Check that you copied it in full."));
    pick("OpenAI Model", "gpt-kept");
    EXPECT_EQ(row(openai).model, "gpt-kept");
}

TEST_F(ProviderCardsTab, TheOllamaCardsModelsDownloadAndCancel) {
    auto& providers = app->view_state.settings.providers;
    providers.ollama_check =
        reported("0.12.3", true, {{"llava:7b", VisionSupport::Yes}, {"qwen3:8b", VisionSupport::Undetermined}});
    settle();
    EXPECT_TRUE(shows("Status: Running (v0.12.3)"));
    // Only a model known to read images gets the suffix; an undetermined one is listed by its bare
    // name.
    EXPECT_TRUE(shows("llava:7b (reads images)"));
    EXPECT_TRUE(shows("qwen3:8b"));
    // The button names the model in use. It shows because neither of the two installed models is
    // that one.
    const std::string download = "Download " + app->chosen_model();
    click(AccessRole::Button, download);
    EXPECT_EQ(queued<UiMessage::OllamaPull>(), 1u);

    // The state is set by hand, as the click above only queued the request. The 40 is the
    // percentage, shown as "40%" beside the Cancel button.
    providers.ollama_pull = OllamaPullState::Running{app->chosen_model(), "pulling 1a2b", 40, 9};
    settle();
    EXPECT_EQ(record(AccessRole::Button, download), nullptr) << "not while a download runs";
    EXPECT_TRUE(shows("40%"));
    messages.clear();
    click(AccessRole::Button, "Cancel");
    EXPECT_EQ(queued<UiMessage::OllamaPullCancel>(), 1u);

    // The server runs but reports no models, which gives a line of its own in place of the list.
    providers.ollama_check = reported("0.12.3", true);
    providers.ollama_pull = OllamaPullState::Idle{};
    settle();
    EXPECT_TRUE(shows("No model is installed yet."));
}

// The fill is the accent that the selection uses; it is drawn only above 0 and never past the bar.
TEST_F(ProviderCardsTab, TheDownloadBarsFill) {
    auto& providers = app->view_state.settings.providers;
    const auto fill = widgets::current_palette(headless.context()).selected.straight_abgr();
    // Measures the fill as the distance between the leftmost and rightmost vertex in its colour.
    // If no vertex matches, the start values remain and the result is about -2e9, so a negative
    // width means that nothing was drawn.
    const auto widest_fill = [&] {
        float min_x = 1e9f;
        float max_x = -1e9f;
        for (const auto& v : test::drawn_vertices(headless.context())) {
            // The header's selected tab shares the colour; the cards lie well below it.
            if (v.colour != fill || v.pos.y < 200) continue;
            min_x = std::min(min_x, v.pos.x);
            max_x = std::max(max_x, v.pos.x);
        }
        return max_x - min_x;
    };
    providers.ollama_pull = OllamaPullState::Running{"m", "pulling", 0, 9};
    settle();
    EXPECT_LT(widest_fill(), 0) << "nothing of the accent at 0";
    providers.ollama_pull = OllamaPullState::Running{"m", "pulling", 250, 9};
    settle();
    // The width at 250 is the reference: 100 has to match it within one pixel, and 50 has to come
    // to half of it within two.
    const float full = widest_fill();
    providers.ollama_pull = OllamaPullState::Running{"m", "pulling", 100, 9};
    settle();
    EXPECT_NEAR(widest_fill(), full, 1.0f) << "250 fills no more than 100";
    providers.ollama_pull = OllamaPullState::Running{"m", "pulling", 50, 9};
    settle();
    EXPECT_NEAR(widest_fill(), full / 2, 2.0f);
}

TEST_F(ProviderCardsTab, ANotInstalledLocalServerShowsTheBannerAndItsButton) {
    auto& providers = app->view_state.settings.providers;
    // Set explicitly, because the banner depends on the address being local as well as on the
    // report.
    providers.ollama_server_url = "http://localhost:11434";
    providers.ollama_check = reported(std::unexpected(VersionFailure::Unreachable), false);
    settle();
    EXPECT_TRUE(shows("Status: Not installed"));
    click(AccessRole::Button, "Install Ollama");
    EXPECT_EQ(queued<UiMessage::OpenOllamaPage>(), 1u);
    // The report stays the same and only the address changes; that alone has to remove the banner
    // and its button.
    providers.ollama_server_url = "http://192.0.2.7:11434";
    settle();
    EXPECT_EQ(record(AccessRole::Button, "Install Ollama"), nullptr);
}

}  // namespace
}  // namespace vellumary
