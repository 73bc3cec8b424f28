// The provider cards of the real App in a real window on the private display, driven through
// xdotool over the session's keyring: the custom endpoint's key stored and removed, its models
// listed from a loopback server, a refused listing, a move to another origin that drops the key;
// answers for a fixed-host card matched by their request number; the Ollama card against the
// loopback stand-in for the server (status, installed models, a download with its bar, Cancel) and
// without one (the install banner, the start-failed line, a silent remote address).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "src/screens/providers_view.h"
#include "support/app_window.h"
#include "support/loopback_server.h"
#include "support/ollama_stand_in.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::AccessRole;

// The window is fixed in size because the helpers below use pixel positions: (500, 500) is its
// middle, and reveal() takes a control as visible only if it ends at y = 990 or higher up.
constexpr int window_width = 1000;
constexpr int window_height = 1000;
// Positions of three cards in the providers' row list, as row() reads them. They must follow the
// order of the cards in the App, or a test would click one card and check the state of another.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;
// One name serves as the key of the provider's settings entry and as the "user" attribute of its
// keyring item.
constexpr std::string_view compatible_id = "OpenAICompatible";
// shows() compares whole labels, so this has to match the App's English text to the last
// character.
constexpr std::string_view other_host_note = "The key kept for another address is not used. Type it again for this address.";

// Asks the keyring through a separate program, so the answer is what is really stored and not what
// the App remembers. A non-zero exit gives nullopt, which the tests read as "no key stored".
std::optional<std::string> stored_key(std::string_view provider) {
    const auto lookup = test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", std::string(provider)});
    if (lookup.exit_code != 0) return std::nullopt;
    return lookup.out;
}

// The result is dropped on purpose: SetUp and TearDown call this whether or not a key is there.
void clear_key(std::string_view provider) {
    (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(provider)});
}

// A chat-completions server that lists models and records the credentials of each listing.
class ModelServer {
public:
    // The route is set before the server starts. The handler holds the mutex while it picks its
    // answer, so a change made by the test thread applies to a whole answer and not to half of
    // one.
    explicit ModelServer(std::vector<std::string> ids) : ids_(std::move(ids)) {
        server_.server().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Recorded before the refusal is decided, so a refused listing counts too. A request
            // without the header adds an empty string, which keeps one entry per listing and lets
            // a test tell "no key sent" from "never asked".
            authorizations_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "");
            if (refuse_) {
                res.status = 401;
                res.set_content(R"({"error":{"message":"invalid key"}})", "application/json");
                return;
            }
            // The ids {"m-1", "m-2"} become {"object":"list","data":[{"id":"m-1"},{"id":"m-2"}]}.
            // They go in without escaping, so an id must not hold a quote or a backslash.
            std::string body = R"({"object":"list","data":[)";
            for (std::size_t i = 0; i < ids_.size(); ++i) body += (i ? "," : "") + std::string(R"({"id":")") + ids_[i] + "\"}";
            body += "]}";
            // JSON allows white space after the value, so padding changes only the size and the
            // list stays valid. With padded_to_ at 0 nothing is added.
            if (body.size() < padded_to_) body.append(padded_to_ - body.size(), ' ');
            if (!chunked_) {
                res.set_content(body, "application/json");
                return;
            }
            // The body is captured by value because httplib calls this provider after the handler
            // has returned. Each call gets the offset reached so far and sends at most 65,536
            // bytes: a body of 8 MiB + 4096 goes out as 128 full pieces and a last one of 4096. A
            // failed write returns false, which ends the transfer.
            res.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min<std::size_t>(65'536, body.size() - offset));
            });
        });
        server_.start();
    }
    [[nodiscard]] std::string address() const { return server_.url(""); }
    [[nodiscard]] std::string origin() const { return server_.url(""); }
    void refuse(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    // White space after the list, up to `bytes` in all.
    void pad_to(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        padded_to_ = bytes;
    }
    // The list in pieces without a Content-Length.
    void send_chunked(bool chunked) {
        std::lock_guard lock(mutex_);
        chunked_ = chunked;
    }
    // Gives a copy taken under the lock, so a test can read it while the server adds entries.
    // Callers that use back() first wait for a result that proves a listing has taken place.
    [[nodiscard]] std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

private:
    // The test thread sets the fields below and the request handler reads them, so both sides take
    // the mutex.
    test::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> authorizations_;
    bool refuse_ = false;
    std::size_t padded_to_ = 0;
    bool chunked_ = false;
};

// Each test calls open(), which writes the settings file, starts the App on it and goes to the
// Providers tab. Input then goes through xdotool to controls found by role and label in the
// accessibility records. Results are read from four places: the labels shown, the App's row state,
// the settings file and the keyring. They arrive later than the input, so the checks wait in
// pump() for a condition; a pump whose condition is always false just lets the App run for that
// time.
class ProviderCardsWindow : public testing::Test, protected test::WindowedApp {
protected:
    // RTLD_NODELETE keeps the driver library mapped until the process ends, however often the
    // tests create and destroy a window.
    static void SetUpTestSuite() { dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE); }

    // The keyring belongs to the session and outlives a test, so a key left by an interrupted run
    // has to go before the App starts and reads it.
    void SetUp() override {
        i18n::set_language("en");
        clear_key(compatible_id);
        clear_key("OpenAI");
    }

    // The App goes before the window it was opened with, and the keys are cleared only when no App
    // is left that could store one again.
    void TearDown() override {
        app.reset();
        window.reset();
        clear_key(compatible_id);
        clear_key("OpenAI");
        i18n::set_language("en");
    }

    // The settings the start reads (the assistant offered before), then the App on the Providers tab.
    void open(const std::function<void(Settings&)>& settings, bool capture_commands = false) {
        // Writes to the same file that on_disk() reads later. The caller's function runs last, so
        // a test can override the two values set before it.
        const auto pre = SettingsStore::load(folder.path() / "settings.v2.json");
        ASSERT_TRUE(pre->update([&](Settings& s) {
            s.onboarding_offered = true;
            s.preconnect = false;
            settings(s);
        }));
        const std::string error = open_app(test::top_left_window(window_width, window_height),
                                           [&](StartupRecord& start, AppServices& services) {
                                               // Puts the session's real keyring behind the App's
                                               // key store, the one that secret-tool reads in
                                               // stored_key().
                                               start.key_store = std::make_shared<KeyStore>(
                                                   std::make_shared<platform::SecretServiceKeyring>());
                                               // The commands are then only collected, so no answer
                                               // comes by itself and the test posts the answers it
                                               // wants.
                                               if (capture_commands) {
                                                   services.command_sink = [this](EngineCommand command) {
                                                       commands.push_back(std::move(command));
                                                   };
                                               }
                                           });
        ASSERT_EQ(error, "");
        pump([] { return false; }, 300ms);
        // The key call names no window, so the shortcut goes to whatever has the input focus; the
        // pointer is moved into the window first.
        xdotool({"mousemove", "--window", id(), "500", "500"});
        xdotool({"key", "ctrl+comma"});
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
        // The tab is chosen in the state and not by a click. The "Check Status" button in the
        // records then proves that the tab has really been drawn.
        app->view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
        ASSERT_TRUE(pump([&] { return record(AccessRole::Button, "Check Status") != nullptr; }));
        pump([] { return false; }, 500ms);
    }

    std::string id() const { return std::to_string(window->native_id()); }
    ProviderRow& row(std::size_t index) { return app->view_state.settings.providers.rows[index]; }

    // A failed ASSERT in a helper ends only that helper and the test goes on, unless the call is
    // wrapped in ASSERT_NO_FATAL_FAILURE.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    // The last control of this role and label: the cards come in catalogue order.
    const toolkit::AccessRecord* record(AccessRole role, std::string_view label, bool last = false) const {
        // Several cards share labels such as "Load Models". Without `last` the search stops at the
        // first match, the OpenAI card's at index 0; with it the search runs on and keeps the
        // match of the custom endpoint at index 8.
        const toolkit::AccessRecord* found = nullptr;
        for (const auto& r : window->context().access().records()) {
            if (r.role != role || r.label != label) continue;
            found = &r;
            if (!last) break;
        }
        return found;
    }
    // Matches the whole text of a Label: "40%" is not found inside a longer line.
    bool shows(std::string_view text) const { return record(AccessRole::Label, text) != nullptr; }

    // Loads the file anew on each call, so it tells what has been saved and not what the App holds
    // in memory.
    Settings on_disk() const { return SettingsStore::load(folder.path() / "settings.v2.json")->snapshot(); }

    // Scrolls the body until the control lies wholly inside the window, below the tab row.
    toolkit::Rect reveal(const std::function<const toolkit::AccessRecord*()>& find) {
        // Takes a finder and not a record because each wheel step moves the control, so its place
        // is looked up again every round. A control must lie between y = 120 and y = 990, so one
        // taller than 870 pixels would never pass. After 60 rounds, or when the control is not
        // found within a second, the test is marked failed and the caller gets an empty rectangle.
        for (int i = 0; i < 60; ++i) {
            pump([&] { return find() != nullptr; }, 1s);
            const auto* r = find();
            if (r == nullptr) break;
            if (r->rect.min.y >= 120 && r->rect.max.y <= window_height - 10) return r->rect;
            // Wheel events go to what is under the pointer, hence the move to the middle of the
            // body. Buttons 4 and 5 are wheel up and down: a control starting at y = 80 needs 4,
            // one that starts at 900 and ends at 1040 needs 5.
            xdotool({"mousemove", "--window", id(), "500", "500", "click", r->rect.min.y < 120 ? "4" : "5"});
            pump([] { return false; }, 60ms);
        }
        ADD_FAILURE() << "not shown";
        return {};
    }
    void click_at(toolkit::Vec2 at) {
        // The base class is named because the click() below hides its function. The short pump
        // lets the App handle the click before the next step looks at the result.
        WindowedApp::click(at);
        pump([] { return false; }, 100ms);
    }
    void click(AccessRole role, std::string_view label, bool last = false) {
        click_at(reveal([&, last] { return record(role, label, last); }).center());
    }
    // Clicks into the field, replaces its text by typing and leaves it with Tab.
    void type_into(AccessRole role, std::string_view label, std::string_view text) {
        click(role, label);
        // Select-all and BackSpace empty the field first, so an empty `text` means "clear the
        // field". The Tab at the end matters: leaving the field is what makes the App take over
        // the new value.
        xdotool({"key", "ctrl+a", "BackSpace"});
        if (!text.empty()) xdotool({"type", "--delay", "5", std::string(text)});
        pump([] { return false; }, 200ms);
        xdotool({"key", "Tab"});
        pump([] { return false; }, 200ms);
    }

    // The App started with the custom endpoint's key kept in the keyring for `server`'s origin.
    void open_with_kept_key(const ModelServer& server, std::string_view key) {
        // secret-tool reads the secret from its standard input, so the key is passed there and not
        // among the arguments. The attributes must be the ones that stored_key() looks up.
        const auto kept = test::run_process(
            {"secret-tool", "store", "--label=OpenAICompatible.Vellumary", "service", "Vellumary", "user",
             std::string(compatible_id)},
            std::string(key));
        ASSERT_EQ(kept.exit_code, 0) << kept.err;
        // All three values are needed: the key counts for this server only if key_host is the
        // origin of base_url.
        open([&](Settings& s) {
            auto& entry = s.providers[std::string(compatible_id)];
            entry.base_url = server.address();
            entry.has_api_key = true;
            entry.key_host = server.origin();
        });
        // The key reaches the field some time after the start. A test that changed the address
        // earlier would not show what happens to a loaded key.
        ASSERT_TRUE(pump([&] { return row(compatible).key_text.view() == key; }, 10s));
    }
    // Replaces the field's text by typing, and stays in the field.
    void retype(const toolkit::Rect& field, std::string_view text) {
        click_at(field.center());
        xdotool({"key", "ctrl+a", "BackSpace"});
        xdotool({"type", "--delay", "5", std::string(text)});
        pump([] { return false; }, 100ms);
    }

    // Filled only when open() was called with capture_commands.
    std::vector<EngineCommand> commands;
};

TEST_F(ProviderCardsWindow, TheCustomEndpointsKeyIsStoredOnLeavingTheFieldAndRemovedWhenEmptied) {
    ModelServer server({"m-1"});
    open([&](Settings& s) { s.providers[std::string(compatible_id)].base_url = server.address(); });
    type_into(AccessRole::PasswordInput, "Your Compatible OpenAI API key", "sk-loop-1");
    // Storing goes through the keyring and the settings file separately, so each is waited for
    // with a limit of its own.
    EXPECT_TRUE(pump([] { return stored_key(compatible_id) == "sk-loop-1"; }, 10s));
    EXPECT_TRUE(pump([&] { return shows("Key saved on this computer."); }));
    // The origin must be saved with the flag: it is what later ties the key to this address.
    EXPECT_TRUE(pump(
        [&] {
            const auto entry = on_disk().providers[std::string(compatible_id)];
            return entry.has_api_key && entry.key_host == server.origin();
        },
        5s));

    // Emptying the field and leaving it removes the key from the keyring and clears the flag on
    // disk. Neither the "saved" nor the "could not be saved" note may remain.
    type_into(AccessRole::PasswordInput, "Your Compatible OpenAI API key", "");
    EXPECT_TRUE(pump([] { return !stored_key(compatible_id).has_value(); }, 10s));
    EXPECT_TRUE(pump([&] { return !on_disk().providers[std::string(compatible_id)].has_api_key; }, 5s));
    EXPECT_FALSE(shows("Key saved on this computer."));
    EXPECT_FALSE(shows("The key could not be saved."));
}

TEST_F(ProviderCardsWindow, LoadModelsListsTheServersIdsAndARefusedListingKeepsThem) {
    ModelServer server({"m-1", "m-2"});
    open([&](Settings& s) { s.providers[std::string(compatible_id)].base_url = server.address(); });
    type_into(AccessRole::PasswordInput, "Your Compatible OpenAI API key", "sk-loop-2");
    // Waiting for the stored key makes sure that the edit is finished before the listing is asked
    // for, so the header checked below must carry it.
    ASSERT_TRUE(pump([] { return stored_key(compatible_id) == "sk-loop-2"; }, 10s));
    click(AccessRole::Button, "Load Models", true);
    ASSERT_TRUE(pump([&] { return row(compatible).models == std::vector<std::string>{"m-1", "m-2"}; }, 10s));
    EXPECT_EQ(server.authorizations().back(), "Bearer sk-loop-2");

    type_into(AccessRole::TextInput, "Compatible OpenAI: Model", "m-2");
    EXPECT_TRUE(pump([&] { return on_disk().providers[std::string(compatible_id)].model == "m-2"; }, 5s));

    // From here on the server answers 401. The card has to show the refusal and still keep the two
    // models of the earlier listing.
    server.refuse(true);
    click(AccessRole::Button, "Load Models", true);
    EXPECT_TRUE(pump([&] { return shows("Compatible OpenAI refuses this key. Check that you copied it in full."); }, 10s));
    EXPECT_EQ(row(compatible).models, (std::vector<std::string>{"m-1", "m-2"}));
}

// A list past its 8 MiB cap was reached and answered: it could not be listed, the server is not
// out of reach, whether its length came first or the cap was passed while it was read.
TEST_F(ProviderCardsWindow, AListPastItsCapCouldNotBeListed) {
    ModelServer server({"m-1"});
    // 8 × 1,048,576 + 4096 = 8,392,704 bytes, just past the cap. set_content() sends a
    // Content-Length, so the size is known before the body is read.
    server.pad_to((std::size_t{8} << 20) + 4096);
    open([&](Settings& s) { s.providers[std::string(compatible_id)].base_url = server.address(); });
    const std::string unlisted = "The models of Compatible OpenAI could not be listed.";
    click(AccessRole::Button, "Load Models", true);
    EXPECT_TRUE(pump([&] { return shows(unlisted); }, 30s));
    EXPECT_FALSE(shows("Could not reach Compatible OpenAI. Check your Internet connection."));

    // A listing that succeeds in between takes the note away. Without it the note of the first
    // failure would still be there and the chunked case would pass without being tested.
    server.pad_to(0);
    click(AccessRole::Button, "Load Models", true);
    ASSERT_TRUE(pump([&] { return row(compatible).models == std::vector<std::string>{"m-1"} && !shows(unlisted); }, 10s));
    server.pad_to((std::size_t{8} << 20) + 4096);
    // Same size, but without a length in the header, so the cap can only be noticed while the body
    // is being read.
    server.send_chunked(true);
    click(AccessRole::Button, "Load Models", true);
    EXPECT_TRUE(pump([&] { return shows(unlisted); }, 30s));
    EXPECT_FALSE(shows("Could not reach Compatible OpenAI. Check your Internet connection."));
}

// Both servers run on the loopback address and differ only in their port, which is enough to make
// another origin.
TEST_F(ProviderCardsWindow, AnotherPortEmptiesTheKeyFieldAndTheNextListingCarriesNoKey) {
    ModelServer first({"m-1"});
    ModelServer second({"n-1"});
    open([&](Settings& s) { s.providers[std::string(compatible_id)].base_url = first.address(); });
    type_into(AccessRole::PasswordInput, "Your Compatible OpenAI API key", "sk-first");
    ASSERT_TRUE(pump([] { return stored_key(compatible_id) == "sk-first"; }, 10s));
    // The key has to be tied to the first origin before the address changes, or there would be
    // nothing to drop.
    ASSERT_TRUE(pump([&] { return row(compatible).key_host == first.origin(); }));

    type_into(AccessRole::TextInput, "Server address", second.address());
    ASSERT_TRUE(pump([&] { return shows("The key kept for another address is not used. Type it again for this address."); }));
    EXPECT_TRUE(row(compatible).key_text.empty());
    click(AccessRole::Button, "Load Models", true);
    ASSERT_TRUE(pump([&] { return row(compatible).models == std::vector<std::string>{"n-1"}; }, 10s));
    // Exactly one request, and it came without the header: the key was not sent even once to the
    // new address.
    ASSERT_EQ(second.authorizations().size(), 1u);
    EXPECT_EQ(second.authorizations()[0], "") << "no Authorization header";
}

// Passing through the empty key field of another address is no edit: the key kept for the first
// address stays stored and recorded, and is used again once the address is back.
TEST_F(ProviderCardsWindow, LeavingTheUntouchedEmptyKeyFieldOfAnotherAddressKeepsTheKey) {
    ModelServer first({"m-1"});
    ModelServer second({"n-1"});
    ASSERT_NO_FATAL_FAILURE(open_with_kept_key(first, "sk-first"));

    // Only typed, not left. The click into the key field on the next line is what makes the new
    // address count.
    retype(reveal([&] { return record(AccessRole::TextInput, "Server address"); }), second.address());
    click(AccessRole::PasswordInput, "Your Compatible OpenAI API key");
    ASSERT_TRUE(pump([&] { return shows(other_host_note); }));
    // The empty key field is left twice, once by a click elsewhere and once with Tab, since both
    // ways of leaving could be taken for an edit that empties the key.
    click(AccessRole::Label, other_host_note);
    click(AccessRole::PasswordInput, "Your Compatible OpenAI API key");
    xdotool({"key", "Tab"});
    // Nothing is expected to change, so there is no condition to wait for; half a second gives an
    // unwanted removal time to show up.
    pump([] { return false; }, 500ms);
    EXPECT_TRUE(row(compatible).has_api_key);
    EXPECT_EQ(stored_key(compatible_id), "sk-first");
    EXPECT_TRUE(on_disk().providers[std::string(compatible_id)].has_api_key);

    type_into(AccessRole::TextInput, "Server address", first.address());
    EXPECT_TRUE(pump([&] { return !shows(other_host_note); }, 5s));
    // Counted before the click, so that an earlier listing cannot satisfy the wait.
    const std::size_t listed_before = first.authorizations().size();
    click(AccessRole::Button, "Load Models", true);
    ASSERT_TRUE(pump([&] { return first.authorizations().size() > listed_before; }, 10s));
    EXPECT_EQ(first.authorizations().back(), "Bearer sk-first");
}

// Leaving the address field by pressing "Load Models" makes the other-address note appear above
// the button; the held click still lists the models of the new address.
TEST_F(ProviderCardsWindow, AClickThatLeavesTheAddressFieldStillLoadsTheModels) {
    ModelServer first({"m-1"});
    ModelServer second({"n-1"});
    ASSERT_NO_FATAL_FAILURE(open_with_kept_key(first, "sk-first"));
    // The button's place is taken while the note is still absent. The address field is then used
    // without reveal(), because scrolling would make this rectangle stale.
    const toolkit::Rect load = reveal([&] { return record(AccessRole::Button, "Load Models", true); });
    retype(record(AccessRole::TextInput, "Server address")->rect, second.address());
    ASSERT_FALSE(shows(other_host_note));
    // The press takes the focus from the address field, the note appears and the button moves down
    // before the release. The click must count all the same.
    click_at(load.center());
    EXPECT_TRUE(pump([&] { return shows(other_host_note); }));
    ASSERT_TRUE(pump([&] { return second.authorizations().size() == 1; }, 10s)) << "no listing was asked for";
    EXPECT_EQ(second.authorizations()[0], "") << "no Authorization header";
    EXPECT_TRUE(pump([&] { return row(compatible).models == std::vector<std::string>{"n-1"}; }, 10s));
}

TEST_F(ProviderCardsWindow, AFixedHostCardTakesOnlyTheAnswersToItsCurrentRequest) {
    open([](Settings&) {}, true);
    // The key is put straight into the row, so this test stores nothing in the keyring.
    row(openai).key_text = SecretString("sk-fixed");
    click(AccessRole::Button, "Test the key");
    ASSERT_TRUE(pump([&] { return std::holds_alternative<KeyTestState::Testing>(row(openai).test); }));
    // The running test carries its request number. Answers are posted with it or with the number
    // before it, as a late answer to an earlier request would be.
    const uint64_t current = std::get<KeyTestState::Testing>(row(openai).test).request;
    KeyTestOutcome works;
    works.kind = KeyTestOutcome::Verdict::Works;
    works.model = "gpt-6-luna";
    works.answer = "Bonjour";
    queue->post(AppEvent{AppEvent::KeyTested{works, "OpenAI", current}});
    EXPECT_TRUE(pump([&] { return shows("It works with gpt-6-luna. Translation received: Bonjour"); }));
    KeyTestOutcome rejected;
    rejected.kind = KeyTestOutcome::Verdict::KeyRejected;
    queue->post(AppEvent{AppEvent::KeyTested{rejected, "OpenAI", current - 1}});
    // A stale answer should change nothing, so the test waits a fixed time and checks that the
    // earlier result still stands.
    pump([] { return false; }, 300ms);
    EXPECT_TRUE(shows("It works with gpt-6-luna. Translation received: Bonjour"));

    // Without `last` this is the first "Load Models" button, the OpenAI card's. The same two steps
    // follow for listings: the current number is taken, the one before it is ignored.
    click(AccessRole::Button, "Load Models");
    ASSERT_TRUE(pump([&] { return std::holds_alternative<ModelListState::Loading>(row(openai).model_list); }));
    const uint64_t listing = std::get<ModelListState::Loading>(row(openai).model_list).request;
    std::vector<ListedModel> models{{"gpt-listed", std::nullopt, std::nullopt, std::nullopt}};
    queue->post(AppEvent{AppEvent::ModelsListed{"OpenAI", std::make_shared<const ModelListResult>(models), listing}});
    ASSERT_TRUE(pump([&] { return row(openai).models == std::vector<std::string>{"gpt-listed"}; }));
    std::vector<ListedModel> older{{"gpt-old", std::nullopt, std::nullopt, std::nullopt}};
    queue->post(AppEvent{AppEvent::ModelsListed{"OpenAI", std::make_shared<const ModelListResult>(older), listing - 1}});
    pump([] { return false; }, 300ms);
    EXPECT_EQ(row(openai).models, (std::vector<std::string>{"gpt-listed"}));
}

class OllamaCardWindow : public ProviderCardsWindow {
protected:
    void TearDown() override {
        // The App is gone before PATH changes back. saved_path has a value only if search_first()
        // ran, so the other tests leave PATH alone.
        ProviderCardsWindow::TearDown();
        if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    }
    // The program search of the server check reads PATH when the check runs; the peers still run.
    void search_first(const std::filesystem::path& folder_on_path) {
        const char* path = std::getenv("PATH");
        // Copied before setenv(), which may invalidate the pointer that getenv() gave. The new
        // folder goes in front, so its program is found first while xdotool and secret-tool are
        // still found in the old part.
        saved_path = path != nullptr ? path : "";
        ::setenv("PATH", (folder_on_path.string() + ":" + *saved_path).c_str(), 1);
    }
    // Checks the server, then opens the card's model list until it shows `model`.
    void open_model_list_showing(const std::string& model) {
        check_status();
        const toolkit::Rect box = reveal([&] {
            // record() compares whole labels, but this one is known only by its beginning, so the
            // records are searched here by prefix.
            for (const auto& r : window->context().access().records()) {
                if (r.role == AccessRole::ComboBox && std::string_view(r.label).starts_with("Ollama Model")) return &r;
            }
            // The cast gives both returns of the lambda the same type, which the deduction of its
            // return type requires.
            return static_cast<const toolkit::AccessRecord*>(nullptr);
        });
        click_at(box.center());
        ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, model) != nullptr; }));
    }
    void check_status() {
        // Waits for the outcome in the state, then a little longer, so that the labels drawn from
        // it can be checked at once by the caller.
        click(AccessRole::Button, "Check Status");
        ASSERT_TRUE(pump([&] { return std::holds_alternative<OllamaCheckState::Checked>(app->view_state.settings.providers.ollama_check.value); },
                         20s));
        pump([] { return false; }, 100ms);
    }
    std::optional<std::string> saved_path;
};

TEST_F(OllamaCardWindow, CheckStatusListsTheInstalledModelsAndADownloadShowsItsBarUntilCancelled) {
    test::OllamaStandIn server;
    // The flag beside each name says whether the model reads images; it is what adds "(reads
    // images)" to the label of llava:7b below.
    server.set_models({{"llava:7b", true}, {"qwen3:8b", false}});
    open([&](Settings& s) { s.ollama_server_url = server.address(); });
    check_status();
    EXPECT_TRUE(shows("Status: Running (v0.12.3)"));
    EXPECT_TRUE(shows("llava:7b (reads images)"));
    EXPECT_TRUE(shows("qwen3:8b"));
    EXPECT_EQ(row(ollama).models, (std::vector<std::string>{"llava:7b", "qwen3:8b"}));

    // The hold is set before the click, so the download stands still at 40% long enough for the
    // bar to be seen and Cancel to be pressed.
    server.hold_pull(true);
    server.set_pull_percentages({40, 100});
    // The button carries the model's name, so the label is built from the App's own choice and not
    // from a fixed text.
    const std::string model = app->chosen_model();
    click(AccessRole::Button, "Download " + model);
    EXPECT_TRUE(pump([&] { return shows("40%"); }, 10s));
    click(AccessRole::Button, "Cancel");
    EXPECT_TRUE(pump([&] { return shows("Download cancelled."); }, 10s));

    // With the hold released the same download runs to its end, which also shows that a cancelled
    // one can be started again.
    server.hold_pull(false);
    click(AccessRole::Button, "Download " + model);
    EXPECT_TRUE(pump([&] { return shows(model + " is downloaded and ready."); }, 10s));
}

TEST_F(OllamaCardWindow, PickingAnInstalledModelStoresIt) {
    test::OllamaStandIn server;
    server.set_models({{"llava:7b", true}, {"qwen3:8b", false}});
    open([&](Settings& s) { s.ollama_server_url = server.address(); });
    ASSERT_NO_FATAL_FAILURE(open_model_list_showing("qwen3:8b"));
    // Clicked without reveal(), whose wheel steps could disturb the open list. The helper has just
    // seen this item, so the record exists.
    click_at(record(AccessRole::ListItem, "qwen3:8b")->rect.center());
    EXPECT_TRUE(pump([&] { return on_disk().providers["Ollama"].model == "qwen3:8b"; }, 5s));
}

TEST_F(OllamaCardWindow, EscapeInItsOpenModelListClosesTheListAndOnlyTheNextOneLeaves) {
    test::OllamaStandIn server;
    server.set_models({{"llava:7b", true}, {"qwen3:8b", false}});
    open([&](Settings& s) { s.ollama_server_url = server.address(); });
    ASSERT_NO_FATAL_FAILURE(open_model_list_showing("qwen3:8b"));
    xdotool({"key", "--window", id(), "Escape"});
    ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, "qwen3:8b") == nullptr; }));
    // Time for a wrong reaction to appear: if the first Escape also left the preferences, the
    // screen would have changed by now.
    pump([] { return false; }, 300ms);
    EXPECT_EQ(app->view_state.screen, Screen::Preferences);
    xdotool({"key", "--window", id(), "Escape"});
    EXPECT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
}

// Correcting an invalid address and pressing "Check Status" at once takes the invalid-address note
// away above the button; the held click still checks the corrected address.
TEST_F(OllamaCardWindow, AClickThatLeavesTheCorrectedAddressStillChecksIt) {
    test::OllamaStandIn server;
    server.set_models({{"llava:7b", true}});
    open([&](Settings& s) { s.ollama_server_url = server.address(); });
    const std::string invalid = "Enter an address starting with http:// or https:// followed by a server name.";
    type_into(AccessRole::TextInput, "Ollama server address", "not an address");
    ASSERT_TRUE(pump([&] { return shows(invalid); }));
    // Taken while the note is shown. The click below leaves the field, the note goes and the
    // button moves up between press and release.
    const toolkit::Rect check = reveal([&] { return record(AccessRole::Button, "Check Status"); });
    retype(record(AccessRole::TextInput, "Ollama server address")->rect, server.address());
    click_at(check.center());
    EXPECT_TRUE(pump([&] { return !shows(invalid); }));
    EXPECT_TRUE(pump([&] { return shows("Status: Running (v0.12.3)"); }, 20s)) << "the server was not checked";
}

// This machine has no Ollama program on its PATH.
TEST_F(OllamaCardWindow, NoProgramAndNoServerShowTheInstallBanner) {
    // Port 1 of the loopback address is expected to have no listener, so the connection is refused
    // at once and the check need not wait for a timeout.
    open([](Settings& s) { s.ollama_server_url = "http://127.0.0.1:1"; });
    check_status();
    EXPECT_TRUE(shows("Status: Not installed"));
    EXPECT_NE(record(AccessRole::Button, "Install Ollama"), nullptr);
}

TEST_F(OllamaCardWindow, AProgramThatDoesNotAnswerShowsTheStartFailedLine) {
    test::TempDir programs;
    const auto program = programs.path() / "ollama";
    // A program that is found but ends at once with an error. The temporary stream closes the file
    // at the end of this statement, before the file is made executable and run.
    std::ofstream(program) << "#!/bin/sh\nexit 1\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    open([](Settings& s) { s.ollama_server_url = "http://127.0.0.1:1"; });
    // After open() and before the check, because the search reads PATH when the check runs.
    search_first(programs.path());
    check_status();
    EXPECT_TRUE(shows("Status: Installed, but Ollama could not be started. Try launching it manually."));
    EXPECT_EQ(record(AccessRole::Button, "Install Ollama"), nullptr);
}

TEST_F(OllamaCardWindow, ASilentRemoteAddressIsUnreachableWithoutABanner) {
    // The top-level name "invalid" is reserved and never resolves, so this is a remote address
    // that cannot answer on any network. For a remote server a local installation would not help,
    // hence no install button.
    const std::string remote = "http://nothing.invalid:11434";
    open([&](Settings& s) { s.ollama_server_url = remote; });
    check_status();
    EXPECT_TRUE(shows("The Ollama server does not answer at " + remote +
                      ". Check the server address in Settings > AI Providers > Ollama."));
    EXPECT_EQ(record(AccessRole::Button, "Install Ollama"), nullptr);
}

}  // namespace
}  // namespace vellumary
