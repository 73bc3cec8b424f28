// The model picker: its rows by provider and state, the prices, the search, the choice of a row,
// the keys its host takes and the popup's rows, failure lines and load links.
#include "src/screens/model_picker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/widgets/text_field.h"
#include "src/screens/main_window.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using model_picker::ModelPickerRow;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// Positions in the provider rows, which follow the catalogue. They must agree with its order,
// because key(), listed() and the FetchModels message all address a provider by this number.
constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t ollama = 4;
constexpr std::size_t ollama_cloud = 5;
constexpr std::size_t open_router = 6;
constexpr std::size_t hugging_face = 7;
constexpr std::size_t compatible = 8;

// A fixed day, so the price in force does not depend on the clock. It lies between the two dated
// vendor/c records of the price test.
constexpr CalendarDay today{std::chrono::year(2026), std::chrono::December, std::chrono::day(17)};

TEST(ModelPickerPrice, WritesMillionthsAsTheRowsShowThem) {
    // Amounts are millionths of a dollar. From one cent up, two decimals are kept and the rest is
    // cut off, not rounded: 1,999,999 gives $1.99. Below a cent up to six decimals are written
    // without trailing zeros, so 5,000 gives $0.005, while zero is written $0.00. The largest
    // 64-bit value keeps all its digits before the point.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "$0.00"},         {1, "$0.000001"},      {150, "$0.00015"},  {5'000, "$0.005"},
        {9'999, "$0.009999"}, {10'000, "$0.01"},     {150'000, "$0.15"}, {2'500'000, "$2.50"},
        {123'456, "$0.12"},   {1'999'999, "$1.99"},  {75'000'000, "$75.00"},
        {18'446'744'073'709'551'615u, "$18446744073709.55"},
    };
    for (const auto& [micros, text] : cases) EXPECT_EQ(model_picker::price_text(micros), text) << micros;
}

// Starts each test with blank provider rows and offers helpers that make a provider usable. They
// are public because the case lambdas reach the fixture through a ModelPickerRows reference, and
// C++ does not let a derived test use protected members of its base that way.
class ModelPickerRows : public test::AppFixture {
public:
    using test::AppFixture::row;

    // Also called in the middle of a test to start over between table cases, so it has to reset
    // everything that the helpers can change.
    void SetUp() override {
        i18n::set_language("en");
        build();
        app->usage_day = today;
        ProvidersView& p = providers();
        p.provider_id = "OpenAI";
        // This suggestion serves as Ollama's default model; the host tests clear it to make the
        // provider's row disappear.
        p.suggested_ollama_model = "gemma3:4b";
        // Blanks whatever build() put into the rows, so a provider that needs a key or an address
        // is usable only after the test has supplied it.
        for (ProviderRow& r : p.rows) r = ProviderRow{};
        // Ollama needs neither key nor address, so it is always there; left out unless a test asks.
        ollama_off = true;
    }

    ProvidersView& providers() { return app->view_state.settings.providers; }
    // Stands for a stored key. A key typed into the settings field is the separate key_text, which
    // counts as well unless it is blank.
    void key(std::size_t index) { row(index).has_api_key = true; }
    // Sets the models and the Loaded state together, as a finished listing leaves them. The two
    // are separate facts: the models give the rows, while the state decides about the load link
    // and the failure line.
    void listed(std::size_t index, std::vector<std::string> models) {
        row(index).models = std::move(models);
        row(index).model_list = ModelListState::Loaded{};
    }
    // An empty optional means that the listing does not say, which is not the same as a price of 0
    // or a false image flag.
    void price(std::string provider, std::string model, std::optional<std::uint64_t> in, std::optional<std::uint64_t> out,
               std::optional<bool> images, CalendarDay day = today) {
        listed::insert(app->view_state.usage.listed_prices, {provider, model, in, out, std::nullopt, images, day});
        // Raised with each inserted record, so the prices before and after an insert can be told
        // apart by number.
        ++app->view_state.usage.snapshot;
    }
    // The filter works on the returned copy and leaves the app alone. A drawn popup would
    // therefore still list Ollama, which is why the host tests remove its suggested model instead.
    std::vector<ModelPickerRow> rows() {
        std::vector<ModelPickerRow> all = model_picker::candidates(*app);
        if (!ollama_off) return all;
        std::erase_if(all, [](const ModelPickerRow& r) { return r.provider_index == ollama; });
        return all;
    }
    // "provider/model", with a "*" for the row in use, in list order.
    std::vector<std::string> shown(const std::vector<ModelPickerRow>& all) {
        std::vector<std::string> out;
        for (const auto& r : all) out.push_back(std::string(r.provider_id) + "/" + r.model_id + (r.in_use ? "*" : ""));
        return out;
    }
    // matching returns positions in the full list, already in display order with the row in use
    // first. If the row in use is at position 1 of three, an empty query yields 1, 0, 2.
    std::vector<std::string> found(std::string_view query) {
        const auto all = rows();
        std::vector<ModelPickerRow> kept;
        for (const std::size_t i : model_picker::matching(all, query)) kept.push_back(all[i]);
        return shown(kept);
    }

    bool ollama_off = false;
};

using Strings = std::vector<std::string>;

TEST_F(ModelPickerRows, TheRowsFollowEachProvidersListChoiceAndDefault) {
    struct Case {
        const char* what;
        std::function<void(ModelPickerRows&)> set;
        Strings rows;
    };
    // The rules behind the table: a usable provider contributes its listed models; a chosen model
    // missing from that list is put before them; the default steps in only if nothing is listed or
    // chosen. The mark goes to the current provider's chosen model, or to its default when none is
    // chosen.
    const Case cases[] = {
        {"no usable provider", [](ModelPickerRows&) {}, {}},
        {"the default among the listed models is in use",
         [](ModelPickerRows& t) {
             // No model is chosen here, so the default gets the mark where it stands in the list;
             // it is not moved to the front at this stage.
             t.key(openai);
             t.listed(openai, {"gpt-4o", "gpt-6-luna", "gpt-4o-mini"});
         },
         {"OpenAI/gpt-4o", "OpenAI/gpt-6-luna*", "OpenAI/gpt-4o-mini"}},
        {"a list without the default marks nothing",
         [](ModelPickerRows& t) {
             t.key(openai);
             // Once there is a list, a default missing from it is not added. An account that
             // cannot list a model is not offered it.
             t.listed(openai, {"gpt-4o", "gpt-4o-mini"});
         },
         {"OpenAI/gpt-4o", "OpenAI/gpt-4o-mini"}},
        {"an unlisted chosen model comes first",
         [](ModelPickerRows& t) {
             t.key(openai);
             t.listed(openai, {"gpt-4o"});
             // The blanks show that the name is trimmed before it is compared with the list and
             // shown.
             t.row(openai).model = "  gpt-x ";
         },
         {"OpenAI/gpt-x*", "OpenAI/gpt-4o"}},
        {"a listed chosen model is not added twice",
         [](ModelPickerRows& t) {
             t.key(openai);
             t.listed(openai, {"gpt-4o", "gpt-4o-mini"});
             t.row(openai).model = "gpt-4o-mini";
         },
         {"OpenAI/gpt-4o", "OpenAI/gpt-4o-mini*"}},
        {"a chosen model of white space counts as none",
         [](ModelPickerRows& t) {
             t.key(openai);
             // The no-break space makes sure that trimming covers more than ASCII blanks. What
             // remains is empty, so the default steps in.
             t.row(openai).model = " \u00A0\t";
         },
         {"OpenAI/gpt-6-luna*"}},
        {"nothing listed: the default alone",
         [](ModelPickerRows& t) { t.row(claude).key_text = SecretString("sk-typed"); },
         {"Claude/claude-haiku-5-5"}},
        {"a typed key of white space is no key", [](ModelPickerRows& t) { t.row(claude).key_text = SecretString("  \n"); }, {}},
        {"no default: no row",
         [](ModelPickerRows& t) {
             // These four have no default model, so being usable is not enough: without a listing
             // or a choice they have nothing to show.
             t.key(ollama_cloud);
             t.key(open_router);
             t.key(hugging_face);
             t.row(compatible).base_url_text = "http://127.0.0.1:9/v1";
         },
         {}},
        {"the endpoint needs an address, not a key",
         [](ModelPickerRows& t) {
             t.key(compatible);
             // Even models already listed are held back while the address is missing.
             t.listed(compatible, {"served-model"});
         },
         {}},
        {"the endpoint with an address",
         [](ModelPickerRows& t) {
             t.row(compatible).base_url_text = " http://127.0.0.1:9/v1 ";
             t.row(compatible).model = "local-model";
         },
         {"OpenAICompatible/local-model"}},
        {"a failed listing keeps its rows",
         [](ModelPickerRows& t) {
             t.key(openai);
             t.listed(openai, {"gpt-4o"});
             // Only the state is replaced; the models of the earlier listing remain and can still
             // be chosen.
             t.row(openai).model_list = ModelListState::Failed{};
         },
         {"OpenAI/gpt-4o"}},
        {"catalogue order, the current provider alone in use",
         [](ModelPickerRows& t) {
             // The keys are set in the reverse of the expected order, which shows that the rows
             // follow the catalogue and not the order of setup.
             t.key(claude);
             t.key(openai);
             t.providers().provider_id = "Claude";
         },
         {"OpenAI/gpt-6-luna", "Claude/claude-haiku-5-5*"}},
        {"a model listed twice stays as listed",
         [](ModelPickerRows& t) {
             t.key(openai);
             t.listed(openai, {"gpt-4o", "gpt-4o"});
         },
         {"OpenAI/gpt-4o", "OpenAI/gpt-4o"}},
    };
    for (const Case& c : cases) {
        // Rebuilds the app for each case, since keys, lists and the current provider would
        // otherwise add up from one case to the next.
        SetUp();
        c.set(*this);
        EXPECT_EQ(shown(rows()), c.rows) << c.what;
    }
}

TEST_F(ModelPickerRows, TheLocalServerIsAlwaysListedAndFree) {
    ollama_off = false;
    // Nothing but the suggested model is set for Ollama, and that is enough: it needs neither a
    // key nor an address.
    EXPECT_EQ(shown(rows()), Strings{"Ollama/gemma3:4b"});
    listed(ollama, {"llama3:8b", "gemma3:4b"});
    key(ollama_cloud);
    listed(ollama_cloud, {"gpt-oss:120b"});
    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].price, "Free");
    EXPECT_EQ(all[1].price, "Free");
    // Being free belongs to the local server, not to the Ollama name. The hosted provider says
    // "not priced", whereas a model of OpenAI without a known price has no price text at all.
    EXPECT_EQ(all[2].price, "not priced");
    EXPECT_FALSE(all[0].in_use) << "Ollama is not the current provider";
    providers().provider_id = "Ollama";
    EXPECT_EQ(shown(rows()), (Strings{"Ollama/llama3:8b", "Ollama/gemma3:4b*", "OllamaCloud/gpt-oss:120b"}));
    EXPECT_EQ(found(""), (Strings{"Ollama/gemma3:4b*", "Ollama/llama3:8b", "OllamaCloud/gpt-oss:120b"}));
}

TEST_F(ModelPickerRows, PricesAndImageMarkersComeFromTheListingOfTheDay) {
    key(openai);
    key(open_router);
    listed(openai, {"gpt-6-luna", "gpt-4o"});
    listed(open_router, {"vendor/a", "vendor/b", "vendor/c", "vendor/d"});
    price("OpenRouter", "vendor/a", 150, 2'500'000, true);
    price("OpenRouter", "vendor/b", 5'000, std::nullopt, false);  // no output price: no price
    // Two records for one model, on either side of the fixed day. The price follows the one in
    // force, from January 2026; the image marker follows the newest, from 2027, which leaves it
    // open.
    price("OpenRouter", "vendor/c", 10'000, 20'000, true, {std::chrono::year(2026), std::chrono::January, std::chrono::day(1)});
    price("OpenRouter", "vendor/c", 1, 2, std::nullopt, {std::chrono::year(2027), std::chrono::January, std::chrono::day(1)});
    // Positions 0 and 1 are OpenAI's models and 2 to 5 are vendor/a to vendor/d, following the
    // order of the providers and of each list.
    const auto all = rows();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].price, "In $0.10 \u00B7 Out $0.50 / 1M tokens") << "the built-in table";
    EXPECT_EQ(all[1].price, std::nullopt);
    EXPECT_EQ(all[2].price, "In $0.00015 \u00B7 Out $2.50 / 1M tokens");
    EXPECT_EQ(all[2].accepts_images, true);
    EXPECT_EQ(all[3].price, std::nullopt);
    // The marker does not depend on the price: vendor/b has no price text but still a definite "no
    // images".
    EXPECT_EQ(all[3].accepts_images, false);
    EXPECT_EQ(all[4].price, "In $0.01 \u00B7 Out $0.02 / 1M tokens") << "the record in force today";
    EXPECT_EQ(all[4].accepts_images, std::nullopt) << "the newest record does not say";
    EXPECT_EQ(all[5].accepts_images, std::nullopt);
}

TEST_F(ModelPickerRows, TheSearchReadsTheShownNameAndTheModelNeverTheId) {
    key(openai);
    key(claude);
    listed(claude, {"claude-haiku-5-5", "claude-opus-5"});
    row(compatible).base_url_text = "http://127.0.0.1:9/v1";
    listed(compatible, {"served-model"});
    EXPECT_EQ(found("claude"), (Strings{"Claude/claude-haiku-5-5", "Claude/claude-opus-5"}));
    // This is the provider's id, which the user does not see in the row, so a search for it must
    // come back empty.
    EXPECT_EQ(found("OpenAICompatible"), Strings{});
    EXPECT_EQ(found("compatible"), Strings{"OpenAICompatible/served-model"});
    // The words may come in any order, but each has to be found: claude-opus-5 matches "claude"
    // and drops out for lack of "haiku".
    EXPECT_EQ(found("haiku claude"), Strings{"Claude/claude-haiku-5-5"});
    EXPECT_EQ(found("luna"), Strings{"OpenAI/gpt-6-luna*"});
    providers().provider_id = "Claude";
    EXPECT_EQ(found("claude").front(), "Claude/claude-haiku-5-5*");
    // Moves the mark to the second listed model, so a search that kept the list order would now
    // fail.
    row(claude).model = "claude-opus-5";
    EXPECT_EQ(found("claude"), (Strings{"Claude/claude-opus-5*", "Claude/claude-haiku-5-5"})) << "the row in use first";
}

TEST_F(ModelPickerRows, ChoosingARowSwitchesTheProviderAndTrimsTheModel) {
    key(openai);
    key(claude);
    row(openai).model = "gpt-4o";
    row(openai).model_text = "gpt-4o";
    // An open picker with a query and a highlight, so the comparison at the end can show that all
    // of it is reset.
    app->view_state.model_picker = {true, true, "cla", 2, std::nullopt};
    // Built by hand with blanks around the model, because rows from candidates() may already be
    // trimmed and would not test the trimming done on choosing.
    ModelPickerRow chosen{" claude-opus-5\t", std::nullopt, "Claude", "Claude", claude, false, false, std::nullopt};
    model_picker::apply_choice(*app, chosen);
    EXPECT_EQ(providers().provider_id, "Claude");
    EXPECT_EQ(row(claude).model, "claude-opus-5");
    // The stored model and the text of its settings field are written together; otherwise the
    // settings would go on showing the old name.
    EXPECT_EQ(row(claude).model_text, "claude-opus-5");
    EXPECT_EQ(row(openai).model, "gpt-4o") << "the provider left keeps its model";
    EXPECT_EQ(app->view_state.model_picker, (ModelPickerState{false, false, "", 0, std::nullopt}));
}

TEST_F(ModelPickerRows, TenThousandLongModelsAreListedAndSearched) {
    key(openai);
    std::vector<std::string> many;
    // About 2 KB per name. The odd entries repeat a UTF-8 lead byte without its continuation, so
    // listing and searching also have to get through malformed text.
    for (int i = 0; i < 10'000; ++i) many.push_back(std::to_string(i) + std::string(2'000, i % 2 == 0 ? 'x' : '\xd7'));
    many.back() = "\u05E9\u05DC\u05D5\u05DD-model";  // right to left
    listed(openai, many);
    const auto all = rows();
    EXPECT_EQ(all.size(), 10'000u);
    // The numbers end at 9999 and that entry has just been renamed, so "9998" can only match the
    // entry of that number.
    EXPECT_EQ(model_picker::matching(all, "9998").size(), 1u);
    EXPECT_EQ(model_picker::matching(all, "\u05E9\u05DC\u05D5\u05DD").size(), 1u);
    // A query of one MiB is longer than any row's text and simply matches nothing.
    EXPECT_TRUE(model_picker::matching(all, std::string(1 << 20, 'q')).empty());
}

// The host on the main screen: the keys it takes and the popup it draws.
class ModelPickerHost : public ModelPickerRows {
protected:
    void SetUp() override {
        ModelPickerRows::SetUp();
        // Without a suggestion the local server has no default model, so no row of its own.
        providers().suggested_ollama_model.clear();
    }
    // Draws the whole main window for one frame and returns its messages without acting on them. A
    // test that wants the effect of a message, such as a finished listing after FetchModels, has
    // to set it itself.
    std::vector<UiMessage> pass(std::vector<toolkit::InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        headless.frame([&](toolkit::Ui& ui) { messages = main_window::show(ui, *app); }, std::move(events));
        return messages;
    }
    void open() {
        app->view_state.model_picker = {true, true, "", 0, std::nullopt};
        // The popup needs a few frames to be laid out and to give the search field the keyboard;
        // the tests rely on both as soon as this returns.
        for (int i = 0; i < 3; ++i) (void)pass();
    }
    void three_rows() {
        key(openai);
        listed(openai, {"gpt-a", "gpt-b", "gpt-c"});
    }
    // A reference into the app state, so tests can both place the highlight and read it back.
    std::size_t& selected() { return app->view_state.model_picker.selected; }
    // Returns copies, because the next pass replaces the records while tests still need the
    // earlier rectangles.
    std::vector<toolkit::AccessRecord> records(toolkit::AccessRole role) {
        std::vector<toolkit::AccessRecord> out;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role) out.push_back(r);
        }
        return out;
    }
    // Move, pause, press and release each get a frame of their own, so the target has seen the
    // pointer before the button goes down.
    void click(toolkit::Vec2 at) {
        (void)pass({toolkit::PointerMovedEvent{at}});
        (void)pass();
        // Only the messages of the press are kept: the load links act on the press, and what the
        // release returns is dropped.
        last_messages = pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
        (void)pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    }
    std::vector<UiMessage> last_messages;
};

KeyEvent press(Key key, Modifiers m = {}) { return KeyEvent{key, m, true, false}; }
// Sent after a press, so that the next press of the same key starts from a key that is up.
KeyEvent release(Key key) { return KeyEvent{key, {}, false, false}; }

TEST_F(ModelPickerHost, TheKeysMoveTheHighlightWithinTheMatches) {
    three_rows();
    open();
    struct Case {
        const char* what;
        std::size_t before;
        std::vector<toolkit::InputEvent> events;
        std::size_t after;
    };
    // Three rows match, so the highlight ranges from 0 to 2. Within one frame each direction
    // counts once: two Downs move 0 to 1, and Up with Down gives 1 + 1 - 1 = 1. A highlight of 7
    // is brought back to 2 by merely drawing the popup.
    const Case cases[] = {
        {"Up at the first row stays", 0, {press(Key::ArrowUp)}, 0},
        {"Down moves one", 0, {press(Key::ArrowDown)}, 1},
        {"several Downs in a frame count once", 0, {press(Key::ArrowDown), press(Key::ArrowDown)}, 1},
        {"Down at the last row stays", 2, {press(Key::ArrowDown)}, 2},
        {"Up and Down together", 1, {press(Key::ArrowDown), press(Key::ArrowUp)}, 1},
        {"past the matches comes back", 7, {}, 2},
    };
    const toolkit::Id search = widgets::text_input_id(model_picker::SEARCH_FIELD);
    for (const Case& c : cases) {
        selected() = c.before;
        (void)pass(c.events);
        (void)pass({release(Key::ArrowDown), release(Key::ArrowUp)});
        EXPECT_EQ(selected(), c.after) << c.what;
        EXPECT_TRUE(app->view_state.model_picker.open) << c.what;
        EXPECT_TRUE(headless.context().has_focus(search)) << c.what << ": the keyboard stays in the search field";
    }
    // A narrower query leaves fewer rows; the highlight moves onto the last one.
    selected() = 2;
    app->view_state.model_picker.query = "gpt-a";
    (void)pass();
    EXPECT_EQ(selected(), 0u);
}

TEST_F(ModelPickerHost, TheArrowsLeaveTheKeyboardInTheSearchField) {
    three_rows();
    open();
    const toolkit::Id search = widgets::text_input_id(model_picker::SEARCH_FIELD);
    ASSERT_TRUE(headless.context().has_focus(search));
    // The empty frame before the check matters: a focus change that the toolkit carries out one
    // frame after the key would go unnoticed without it.
    for (const Key key : {Key::ArrowDown, Key::ArrowDown, Key::ArrowUp}) {
        (void)pass({press(key)});
        (void)pass({release(key)});
        (void)pass();
        EXPECT_TRUE(headless.context().has_focus(search)) << "after " << (key == Key::ArrowUp ? "Up" : "Down");
    }
    // Down, Down and Up lead from 0 over 1 and 2 back to 1. The text sent next has to land in the
    // query, which proves the focus in practice.
    EXPECT_EQ(selected(), 1u);
    (void)pass({toolkit::TextEvent{"gpt"}});
    (void)pass();
    EXPECT_EQ(app->view_state.model_picker.query, "gpt");
}

TEST_F(ModelPickerHost, TheHighlightedRowStaysInViewAndANewQueryStartsAtTheTop) {
    key(openai);
    std::vector<std::string> models;
    for (int i = 0; i < 25; ++i) models.push_back("model-" + std::to_string(i));
    listed(openai, models);
    open();
    // Unscrolled, the list shows ten rows from its first one.
    const float top = records(toolkit::AccessRole::ListItem).front().rect.min.y;
    const float bottom = top + 10 * model_picker::ROW_HEIGHT;
    // Rows scrolled out of sight still have records, so at(row) works for them and their
    // rectangles show where they lie. Half a pixel of slack absorbs rounding.
    const auto in_view = [&](std::size_t row) {
        const toolkit::Rect rect = records(toolkit::AccessRole::ListItem).at(row).rect;
        return rect.min.y >= top - 0.5f && rect.max.y <= bottom + 0.5f;
    };
    // Ten rows fit, with indexes 0 to 9, so from row 10 on the highlight stays visible only if the
    // list scrolls along.
    for (std::size_t row = 1; row <= 14; ++row) {
        (void)pass({press(Key::ArrowDown)});
        (void)pass({release(Key::ArrowDown)});
        (void)pass();
        ASSERT_EQ(selected(), row);
        EXPECT_TRUE(in_view(row)) << "row " << row;
    }
    (void)pass({press(Key::Enter)});
    EXPECT_EQ(row(openai).model, "model-14") << "Enter chooses the row shown highlighted";
    (void)pass({release(Key::Enter)});

    // Scrolled by the wheel, the highlight staying on the first row; a new query shows its first
    // matches at the top.
    open();
    const toolkit::Vec2 over{records(toolkit::AccessRole::ListItem).front().rect.center()};
    (void)pass({toolkit::PointerMovedEvent{over}});
    for (int i = 0; i < 6; ++i) (void)pass({toolkit::ScrollEvent{{0, -10}}});
    // Lets the scrolling come to rest before the position is judged.
    for (int i = 0; i < 3; ++i) (void)pass();
    ASSERT_FALSE(in_view(0)) << "the wheel scrolled the list";
    (void)pass({toolkit::TextEvent{"model-1"}});
    for (int i = 0; i < 2; ++i) (void)pass();
    // "model-1" matches model-1 and model-10 to model-19, eleven rows. That is one more than fits,
    // so the list could still be scrolled and the return to the top is a real result.
    ASSERT_EQ(records(toolkit::AccessRole::ListItem).size(), 11u);
    EXPECT_TRUE(in_view(0));
    EXPECT_FLOAT_EQ(records(toolkit::AccessRole::ListItem).front().rect.min.y, top);
}

TEST_F(ModelPickerHost, BareEnterAppliesTheHighlightedRow) {
    three_rows();
    key(claude);
    open();
    // Rows 0 to 2 are OpenAI's listed models, so 3 is the single default row of Claude; Enter has
    // to switch the provider as well as the model.
    selected() = 3;
    (void)pass({press(Key::Enter, Modifiers{.shift = true})});
    (void)pass({release(Key::Enter)});
    EXPECT_TRUE(app->view_state.model_picker.open) << "Shift+Enter applies nothing";
    EXPECT_EQ(providers().provider_id, "OpenAI");
    (void)pass({press(Key::Enter)});
    EXPECT_FALSE(app->view_state.model_picker.open);
    EXPECT_EQ(providers().provider_id, "Claude");
    EXPECT_EQ(row(claude).model, "claude-haiku-5-5");

    // With nothing matching Enter applies nothing.
    (void)pass({release(Key::Enter)});
    open();
    // Written straight into the state, so a frame must follow before Enter for the list of matches
    // to be empty.
    app->view_state.model_picker.query = "nothing-like-this";
    (void)pass();
    (void)pass({press(Key::Enter)});
    EXPECT_TRUE(app->view_state.model_picker.open);
    EXPECT_EQ(providers().provider_id, "Claude");
}

TEST_F(ModelPickerHost, ThePopupShowsRowsFailuresAndLoadLinks) {
    key(openai);
    key(claude);
    key(open_router);
    // An earlier listing followed by a failed one: the row must stay and the failure line must
    // appear below it.
    row(claude).models = {"claude-opus-5"};
    row(claude).model_list = ModelListState::Failed{ProbeFailure{"", ProviderError::Kind::Unreadable, 401,
                                                                 KeyTestOutcome::Verdict::KeyRejected}};
    // OpenRouter has no default model, so without this choice it would have no row while its
    // listing is loading.
    row(open_router).model = "vendor/a";
    row(open_router).model_list = ModelListState::Loading{3};
    open();
    std::vector<std::string> labels;
    for (const auto& r : records(toolkit::AccessRole::ListItem)) labels.push_back(r.label);
    EXPECT_EQ(labels, (Strings{"OpenAI gpt-6-luna", "Claude claude-opus-5", "OpenRouter vendor/a"}));
    const auto items = records(toolkit::AccessRole::ListItem);
    EXPECT_FLOAT_EQ(items[0].rect.height(), 40);
    EXPECT_TRUE(*items[0].selected);
    std::vector<toolkit::AccessRecord> links;
    std::vector<std::string> link_labels;
    for (const auto& r : records(toolkit::AccessRole::Link)) {
        // The label's prefix is the only thing used here to tell load links from other links on
        // the screen.
        if (!r.label.starts_with("Load ")) continue;  // the header's own link
        links.push_back(r);
        link_labels.push_back(r.label);
    }
    EXPECT_EQ(link_labels, Strings{"Load OpenAI's models"}) << "none while loading, none after a failure";
    EXPECT_FLOAT_EQ(links[0].rect.height(), 24);
    EXPECT_FLOAT_EQ(links[0].rect.min.y, items[0].rect.max.y) << "right under the provider's last row";
    bool failure_shown = false;
    for (const auto& r : records(toolkit::AccessRole::Label)) {
        // Found by position instead of wording: a label lying wholly between the bottom of
        // Claude's row and the top of OpenRouter's can only be the failure line.
        failure_shown = failure_shown || (r.rect.min.y >= items[1].rect.max.y && r.rect.max.y <= items[2].rect.min.y);
    }
    EXPECT_TRUE(failure_shown) << "the failure text between Claude's row and the next";
    // The list is as tall as its rows, link and failure line: it holds them all and the wheel
    // moves nothing.
    const float first_top = items[0].rect.min.y;
    (void)pass({toolkit::PointerMovedEvent{items[0].rect.center()}});
    for (int i = 0; i < 4; ++i) (void)pass({toolkit::ScrollEvent{{0, -10}}});
    for (int i = 0; i < 3; ++i) (void)pass();
    EXPECT_FLOAT_EQ(records(toolkit::AccessRole::ListItem)[0].rect.min.y, first_top);

    click(links[0].rect.center());
    // The message carries the provider's position, so the listing is fetched for the provider
    // whose link was pressed. The popup stays open to show the outcome.
    EXPECT_EQ(last_messages, std::vector<UiMessage>{UiMessage{UiMessage::FetchModels{openai}}});
    EXPECT_TRUE(app->view_state.model_picker.open);

    click(records(toolkit::AccessRole::ListItem)[2].rect.center());
    EXPECT_EQ(providers().provider_id, "OpenRouter") << "the last row is in view";
    open();
    const auto rows_shown = records(toolkit::AccessRole::ListItem);
    // Searched by label, since the row in use is sorted to the front and the click before has just
    // made that OpenRouter's.
    const auto claude_row = std::ranges::find(rows_shown, std::string("Claude claude-opus-5"), &toolkit::AccessRecord::label);
    ASSERT_NE(claude_row, rows_shown.end());
    click(claude_row->rect.center());
    EXPECT_FALSE(app->view_state.model_picker.open);
    EXPECT_EQ(providers().provider_id, "Claude");
    EXPECT_EQ(row(claude).model_text, "claude-opus-5");
}

// The link acts on the press; a listing that arrives before the release puts another row where
// the link was, and that row is not chosen by the release.
TEST_F(ModelPickerHost, AListingThatArrivesUnderAPressedLoadLinkChoosesNoRow) {
    key(openai);
    open();
    const auto links = records(toolkit::AccessRole::Link);
    const auto link = std::ranges::find(links, std::string("Load OpenAI's models"), &toolkit::AccessRecord::label);
    ASSERT_NE(link, links.end());
    const toolkit::Vec2 at = link->rect.center();
    (void)pass({toolkit::PointerMovedEvent{at}});
    (void)pass();
    // Only the press is sent. The message is already there, so the release comes later and meets a
    // popup that has changed.
    EXPECT_EQ(pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}}),
              std::vector<UiMessage>{UiMessage{UiMessage::FetchModels{openai}}});
    // Plays the part of the finished listing. The link lay 40 to 64 px below the first row's top,
    // its centre at 52; with three rows of 40 px that point now falls into the second one, from 40
    // to 80.
    listed(openai, {"gpt-6-luna", "gpt-b", "gpt-c"});
    for (int i = 0; i < 2; ++i) (void)pass();
    const auto items = records(toolkit::AccessRole::ListItem);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[1].rect.contains(at)) << "the second row lies where the link was";
    (void)pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    (void)pass();
    EXPECT_TRUE(app->view_state.model_picker.open);
    // Still without a chosen model: a row needs its own press, not just a release above it.
    EXPECT_EQ(row(openai).model, std::nullopt);
    EXPECT_EQ(records(toolkit::AccessRole::ListItem).size(), 3u);
}

TEST_F(ModelPickerHost, WithoutRowsTheNoMatchLineShowsAndAClickKeepsTheSearchTyping) {
    // No provider has been given a key or an address, so there are no rows even with an empty
    // query, and the no-match line stands in for them.
    open();
    EXPECT_TRUE(records(toolkit::AccessRole::ListItem).empty());
    bool no_match = false;
    toolkit::Rect title;
    for (const auto& r : records(toolkit::AccessRole::Label)) {
        no_match = no_match || r.label == "No model matches your search.";
        if (r.label == "Choose a model") title = r.rect;
    }
    EXPECT_TRUE(no_match);
    const toolkit::Id search = widgets::text_input_id(model_picker::SEARCH_FIELD);
    EXPECT_TRUE(headless.context().has_focus(search));
    // The title takes no input itself; a click there could still take the keyboard from the search
    // field, which the typed text below would then miss.
    click(title.center());
    (void)pass();
    EXPECT_TRUE(headless.context().has_focus(search)) << "a click on the title leaves the typing in the field";
    (void)pass({toolkit::TextEvent{"gpt"}});
    (void)pass();
    EXPECT_EQ(app->view_state.model_picker.query, "gpt");
}

}  // namespace
}  // namespace vellumary
