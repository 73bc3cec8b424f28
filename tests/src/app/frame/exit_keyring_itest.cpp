// The App's exit over the session's real keyring: a key edited and not yet saved is stored (or,
// emptied, removed) before the window goes, and its flag reaches the settings file in the same run.
#include <gtest/gtest.h>

#include "src/platform/linux/secret_service_keyring.h"
#include "src/app/state/view_state.h"
#include "support/app_fixture.h"
#include "support/key_store_worker_harness.h"
#include "support/process.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;

// Asks the keyring through the separate secret-tool program, so what the test reads back does not
// pass through the App or its key store. A missing entry shows as an exit code other than 0.
test::ProcessResult lookup_openai() {
    return test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", "OpenAI"});
}

class ExitOverTheKeyring : public test::AppFixture {
protected:
    // Runs after a failed ASSERT as well, so no test key stays behind in the session's keyring.
    // The App is destroyed before the entry is cleared, so nothing it does on its way out comes
    // after the clearing.
    void TearDown() override {
        app.reset();
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", "OpenAI"});
    }

    // The settings file says whether a key was stored before; the App's view starts from it, as at start-up.
    void build_app(bool key_stored_before) {
        const auto settings = folder.path() / "settings.v2.json";
        // Each row of the test uses the same folder; without this the flag and host written by the
        // row before would be loaded again.
        std::filesystem::remove(settings);
        if (key_stored_before) {
            ASSERT_TRUE(SettingsStore::load(settings)->update([](Settings& s) {
                ProviderConfig& openai_config = s.providers["OpenAI"];
                openai_config.has_api_key = true;
                openai_config.key_host = "https://api.openai.com";
            }));
        }
        with_bridge = true;
        StartupRecord start = record();
        start.view_state.settings = app::initial_state(store->snapshot());
        start.key_store = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
        app.emplace(headless.context(), nullptr, std::move(start), services.make(folder.path()));
        headless.settle([](toolkit::Ui&) {});
    }

    // Loads the file afresh instead of asking the App's store, so only what reached the disk
    // counts. No entry gives nullopt, which the test tells apart from an entry whose flag is
    // false.
    [[nodiscard]] std::optional<ProviderConfig> saved_openai() const {
        const Settings saved = SettingsStore::load(folder.path() / "settings.v2.json")->snapshot();
        const auto entry = saved.providers.find("OpenAI");
        if (entry == saved.providers.end()) return std::nullopt;
        return entry->second;
    }
};

TEST_F(ExitOverTheKeyring, AnEditedKeyIsStoredOrRemovedAndItsFlagReachesTheSettingsFile) {
    const struct {
        std::string_view what;
        std::optional<std::string> stored_before;
        std::string typed;
        std::optional<std::string> stored_after;  // what secret-tool reads back; none: no entry
    } rows[] = {
        {"a new key, typed with spaces around it", std::nullopt, "  sk-typed-at-exit \n", "sk-typed-at-exit"},
        {"a stored key replaced", "sk-old", "sk-new", "sk-new"},
        {"a stored key emptied", "sk-old", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", "OpenAI"});
        if (row.stored_before) {
            // secret-tool store reads the secret from its standard input, which is the second
            // argument of run_process here. The attributes must equal those of lookup and clear,
            // or they would not find this entry.
            ASSERT_EQ(test::run_process({"secret-tool", "store", "--label=OpenAI.Vellumary", "service", "Vellumary",
                                         "user", "OpenAI"},
                                        *row.stored_before)
                          .exit_code,
                      0);
        }
        build_app(row.stored_before.has_value());
        // The loop's variable hides the fixture's row(), hence this->.
        ASSERT_EQ(this->row(openai).has_api_key, row.stored_before.has_value());
        ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
        this->row(openai).key_text = SecretString(row.typed);
        this->row(openai).key_edited = true;

        app->on_exit();

        const auto found = lookup_openai();
        if (row.stored_after) {
            ASSERT_EQ(found.exit_code, 0) << found.err;
            EXPECT_EQ(found.out, *row.stored_after);
        } else {
            EXPECT_NE(found.exit_code, 0) << found.out;
        }
        const auto saved = saved_openai();
        ASSERT_TRUE(saved) << "no OpenAI entry in the settings file";
        EXPECT_EQ(saved->has_api_key, row.stored_after.has_value());
        // The host goes with the key: the first row starts without one and gains it at exit, the
        // third starts with it and must lose it along with the flag.
        EXPECT_EQ(saved->key_host, row.stored_after ? std::optional<std::string>("https://api.openai.com") : std::nullopt);
        app.reset();
    }
}

}  // namespace
}  // namespace vellumary
