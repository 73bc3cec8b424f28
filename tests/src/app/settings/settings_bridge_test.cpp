/*
 * Checks how edits travel from the App to the settings file. SettingsBridge sends each edit as a
 * function through a ChangeChannel to a writer thread, which gathers edits until a quiet period
 * passes, applies them to the SettingsStore and saves once. shutdown ends the quiet period early
 * and writes what is left, so tests with an hour-long period see the work of shut-down alone.
 * Further tests cover failed saves, the view comparison that decides which members an edit writes,
 * and the import of former keys on a thread of its own.
 */
#include "src/app/settings/settings_bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/base/log.h"
#include "core/providers/catalog.h"
#include "src/app/settings/settings_edits.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto never = std::chrono::hours(1);  // a quiet period that only shut-down ends

// Real file calls that count the saves and can fail a flush.
struct CountingCalls : files::FileSystemCalls {
    // Guards the count and the error list, which the writer thread uses while the test thread
    // waits. Tests fill flush_errors without the lock, so they must do it before the bridge
    // starts.
    std::mutex mutex;
    std::condition_variable renamed;
    int renames = 0;
    // Each flush takes one errno value from the front and fails with it; once the list is empty
    // the real flush runs. {EIO} therefore fails the first save and lets the second through.
    std::vector<int> flush_errors;

    std::expected<void, IoError> flush(int fd) override {
        {
            std::lock_guard lock(mutex);
            if (!flush_errors.empty()) {
                const int error = flush_errors.front();
                flush_errors.erase(flush_errors.begin());
                return std::unexpected(IoError::from_errno(error));
            }
        }
        return FileSystemCalls::flush(fd);
    }
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        // The real rename goes first, so a test woken by the count finds the new file already in
        // place.
        auto result = FileSystemCalls::rename(from, to);
        {
            std::lock_guard lock(mutex);
            ++renames;
        }
        renamed.notify_all();
        return result;
    }
    [[nodiscard]] int saves() {
        std::lock_guard lock(mutex);
        return renames;
    }
    // Waits (bounded, for a slow machine) until `count` saves were made.
    bool wait_for_saves(int count) {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so a save made before this call counts too.
        // False means that 20 seconds passed without enough saves.
        return renamed.wait_for(lock, 20s, [&] { return renames >= count; });
    }
};

class SettingsBridgeTest : public testing::Test {
protected:
    void SetUp() override {
        // The sink runs on whichever thread logs, the writer's included, so the lines are kept
        // under a lock.
        log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mutex);
            // Lines of other targets are left out, because the tests compare the whole list of
            // lines exactly.
            if (target == settings_bridge::log_target) logged.emplace_back(message);
            log_changed.notify_all();
        });
    }
    // The sink captures the fixture, so it has to be taken out before the fixture is destroyed.
    void TearDown() override { log::set_sink(nullptr); }

    [[nodiscard]] std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex);
        return logged;
    }
    bool wait_for_log_lines(std::size_t count) {
        std::unique_lock lock(log_mutex);
        return log_changed.wait_for(lock, 20s, [&] { return logged.size() >= count; });
    }
    [[nodiscard]] Settings on_disk() const {
        auto read = Settings::deserialize(test::read_file(file));
        EXPECT_TRUE(read.has_value());
        // A file that cannot be parsed has already failed the test above; the default record lets
        // the test go on instead of reading a missing value.
        return read.value_or(Settings{});
    }
    // The store uses the fixture's file calls, which as a member outlive the stores held by the
    // test bodies.
    std::shared_ptr<SettingsStore> load() { return SettingsStore::load(file, calls); }

    // Must stay above `file`, whose initialiser uses it: members are initialised in the order of
    // declaration.
    test::TempDir dir;
    fs::path file = dir / "settings.v2.json";
    CountingCalls calls;
    std::mutex log_mutex;
    std::condition_variable log_changed;
    std::vector<std::string> logged;
};

SettingsChange set_hotkey(std::string hotkey) {
    // The text is captured by value because the change runs later, on the writer thread, when the
    // caller's string is gone.
    return [hotkey = std::move(hotkey)](Settings& settings) { settings.hotkey = hotkey; };
}

SettingsChange add_term(std::string term) {
    // Appends instead of overwriting, so the glossary records the order in which changes were
    // applied, and a lost or repeated one shows.
    return [term = std::move(term)](Settings& settings) { settings.glossary_entries.push_back({term, term}); };
}

// ---- The writer on a real data folder ----

TEST_F(SettingsBridgeTest, ABurstFromSeveralThreadsIsSavedOnceInArrivalOrder) {
    auto store = load();
    settings_bridge::ChangeChannel channel;
    // Short enough for a quick test, far longer than the gaps between the senders' edits.
    std::thread writer([&] { settings_bridge::writer_loop(channel, 300ms, *store); });

    std::mutex order_mutex;
    std::vector<std::string> sent;
    std::vector<std::thread> senders;
    for (int thread = 0; thread < 4; ++thread) {
        senders.emplace_back([&, thread] {
            for (int i = 0; i < 25; ++i) {
                std::string term = "t" + std::to_string(thread) + "-" + std::to_string(i);
                std::lock_guard lock(order_mutex);  // makes the order of sending the order of arrival
                sent.push_back(term);
                ASSERT_TRUE(channel.send(add_term(term)));
            }
        });
    }
    for (auto& sender : senders) sender.join();
    // Waiting before the close makes sure that the save comes from the quiet period running out
    // and not from the channel closing.
    ASSERT_TRUE(calls.wait_for_saves(1));
    // Closing ends writer_loop; without it the join below would wait for ever.
    channel.close();
    writer.join();

    // Four threads with 25 edits each give 100 changes, all gathered into one save.
    EXPECT_EQ(calls.saves(), 1);
    std::vector<std::string> written;
    for (const auto& entry : on_disk().glossary_entries) written.push_back(entry.source_term);
    EXPECT_EQ(written, sent);
    // The store counts the batch, not the 100 edits in it.
    EXPECT_EQ(store->change_count(), 1U);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsBridgeTest, ShutDownAppliesWaitingChangesWithoutTheQuietPeriod) {
    auto store = load();
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    // Nothing sends this change afterwards; shut-down has to pick it up together with the queued
    // ones.
    bridge.set_pending([](Settings& settings) { settings.theme_variant = "Light"; });
    bridge.send_change(set_hotkey("F2"));
    bridge.send_change(set_hotkey("F3"));  // the later of two edits of one member wins
    bridge.send_change([](Settings& settings) { settings.default_provider = "Gemini"; });
    bridge.send_change([](Settings& settings) { settings.default_provider = "OpenAI"; });  // and back
    bridge.send_change(app::mark_onboarding_offered);
    const auto started = std::chrono::steady_clock::now();
    bridge.shutdown();
    // Far below the hour of the quiet period, yet generous enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    EXPECT_EQ(calls.saves(), 1);
    // Starts from the defaults, so default_provider is "OpenAI" again, as the second of its two
    // changes left it.
    Settings expected;
    expected.theme_variant = "Light";
    expected.hotkey = "F3";
    expected.onboarding_offered = true;
    EXPECT_TRUE(Settings::eq(on_disk(), expected));
    EXPECT_FALSE(bridge.writer_running());
    bridge.shutdown();  // a second shut-down finds nothing to do
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsBridgeTest, ShutDownWithoutChangesLeavesTheFileAlone) {
    auto store = load();
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    bridge.shutdown();
    // Neither loading the store nor ending the bridge may create a file nobody asked for.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(calls.saves(), 0);
}

TEST_F(SettingsBridgeTest, AChangeThatEqualsTheRecordWritesNothing) {
    test::write_file(file, R"({"default_provider": "Ollama"})");
    auto store = load();
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    // The record already names Ollama, so applying this edit gives an equal record, and the batch
    // counts neither as a change nor as a save.
    bridge.send_change(app::edit_keyless_provider("Ollama"));
    bridge.shutdown();
    EXPECT_EQ(calls.saves(), 0);
    EXPECT_EQ(store->change_count(), 0U);
    // The text is compared exactly, so even a rewrite with the same meaning would be noticed.
    EXPECT_EQ(test::read_file(file), R"({"default_provider": "Ollama"})");
}

TEST_F(SettingsBridgeTest, AFailingChangeIsSkippedAndTheWriterGoesOn) {
    auto store = load();
    auto bridge = SettingsBridge::start(store, store->snapshot(), 50ms);
    bridge.send_change(set_hotkey("F2"));
    bridge.send_change([](Settings& settings) {
        // The member is changed before the throw on purpose: the half-made edit must be undone.
        // The file later holds "F2" from the change before and the provider from the change after.
        settings.hotkey = "half-way";
        throw std::runtime_error("no such member");
    });
    bridge.send_change(app::edit_keyless_provider("Ollama"));
    ASSERT_TRUE(calls.wait_for_saves(1));
    EXPECT_EQ(on_disk().hotkey, "F2");
    EXPECT_EQ(on_disk().default_provider, "Ollama");

    // The next burst is applied and saved as well.
    bridge.send_change(set_hotkey("F4"));
    ASSERT_TRUE(calls.wait_for_saves(2));
    EXPECT_EQ(on_disk().hotkey, "F4");
    bridge.shutdown();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"a settings change failed and was skipped (no such member)"});
}

TEST_F(SettingsBridgeTest, AFailedSaveIsLoggedAndRepeatedByTheNextBatch) {
    auto store = load();
    // Set before the bridge starts, while no other thread can read the list.
    calls.flush_errors = {EIO};
    auto bridge = SettingsBridge::start(store, store->snapshot(), 50ms);
    bridge.send_change(set_hotkey("F2"));
    // A failed flush stops the save before its rename, so the count of saves would not move; the
    // log line is the sign to wait for.
    ASSERT_TRUE(wait_for_log_lines(1));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"settings not written (Input/output error)"});
    EXPECT_FALSE(fs::exists(file));

    // A batch that changes nothing still writes what the failed save left.
    bridge.send_change(set_hotkey("F2"));
    ASSERT_TRUE(calls.wait_for_saves(1));
    bridge.shutdown();
    EXPECT_EQ(on_disk().hotkey, "F2");
    // Still the one line of the first failure: the repeated save succeeded and logged nothing.
    EXPECT_EQ(log_lines().size(), 1U);
}

TEST_F(SettingsBridgeTest, AChangeWhoseSaveFailedIsWrittenAtShutDown) {
    auto store = load();
    calls.flush_errors = {ENOSPC};
    auto bridge = SettingsBridge::start(store, store->snapshot(), 10ms);
    bridge.send_change(set_hotkey("F2"));
    ASSERT_TRUE(wait_for_log_lines(1));
    EXPECT_FALSE(fs::exists(file));
    // No change follows the failure, so shut-down itself must remember that the record in memory
    // is newer than the file.
    bridge.shutdown();
    EXPECT_EQ(on_disk().hotkey, "F2");
}

// ---- A data folder that is full, then freed: a small file system in a mount namespace ----

constexpr int cannot_mount = 77;

// A 64 KiB tmpfs over `folder`, seen only by this process.
bool mount_small_folder(const fs::path& folder) {
    // Must come first: it gives this process its own mount table, so the calls below leave the
    // test runner's mounts alone. It fails without the needed privilege, and the test is then
    // skipped.
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Private, so that the mount reaches no other namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Takes every free byte of the file system into one file; true when it is full.
bool fill(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    // A short write returns a positive count and the loop goes on, so the last partial block is
    // used up as well. It ends at the first write that stores nothing.
    while (::write(fd, block.data(), block.size()) > 0) {}
    // Read before the close, which may change errno. Any error other than ENOSPC means that the
    // folder did not fill.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// The user's journey in a child process of its own: a theme switched while the folder is full,
// the space freed, then the exit. 0 when the file holds the new theme.
int switch_theme_on_a_full_folder(const fs::path& folder) {
    if (!mount_small_folder(folder)) return cannot_mount;
    const fs::path file = folder / "settings.v2.json";
    const fs::path filler = folder / "filler";
    Settings old;
    old.theme_variant = "Pearl";
    // Written while there is still room, so the file holds a valid old theme and a lost change can
    // be told from a missing file.
    test::write_file(file, Settings::serialize(old));
    if (!fill(filler)) return 2;
    std::mutex mutex;
    std::condition_variable failed;
    bool save_failed = false;
    // Replaces the fixture's sink, which this process inherited through the fork.
    log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
        if (target != settings_bridge::log_target || !message.starts_with("settings not written")) return;
        std::lock_guard lock(mutex);
        save_failed = true;
        failed.notify_all();
    });
    // Loaded without the counting calls: here the failure has to come from the full file system
    // itself.
    auto store = SettingsStore::load(file);
    auto bridge = SettingsBridge::start(store, store->snapshot(), 10ms);
    bridge.send_change([](Settings& settings) { settings.theme_variant = "Graphite"; });
    {
        std::unique_lock lock(mutex);
        // The space may be freed only after a save has failed; otherwise the save could simply
        // succeed and the test would prove nothing.
        if (!failed.wait_for(lock, 20s, [&] { return save_failed; })) return 3;
    }
    fs::remove(filler);
    // No further change is sent, so the new theme reaches the file through the retry at shut-down.
    bridge.shutdown();
    // The sink refers to local variables of this function, so it goes before they do.
    log::set_sink(nullptr);
    const auto on_disk = Settings::deserialize(test::read_file(file));
    return on_disk && on_disk->theme_variant == "Graphite" ? 0 : 1;
}

TEST_F(SettingsBridgeTest, AThemeSwitchedOnAFullFolderIsWrittenOnceTheSpaceIsFreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // The mount namespace belongs to a whole process, so the mount is made in a child and vanishes
    // with it.
    const pid_t child = ::fork();
    // _exit skips destructors and exit handlers, so the child neither removes the parent's
    // temporary folder nor reports test results a second time.
    if (child == 0) ::_exit(switch_theme_on_a_full_folder(dir.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child; its exit status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    // The code 77 lies apart from the journey's own results, 0 to 3, so a system that refuses the
    // mount skips the test instead of failing it.
    if (WEXITSTATUS(status) == cannot_mount) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file misses the new theme; 2: the folder did not fill; 3: the save did not fail";
}

TEST_F(SettingsBridgeTest, AStoreThatMayNotWriteKeepsChangesInMemory) {
    fs::create_directory(file);  // unreadable, and no copy can be set aside
    auto store = load();
    ASSERT_FALSE(store->may_write());
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    bridge.send_change([](Settings& settings) { settings.window_width = 900; });
    bridge.shutdown();
    // The change is applied to the record in memory although the save is refused, so the running
    // session still sees it.
    EXPECT_EQ(store->snapshot().window_width, 900);
    // The directory in the file's place must be left as it was found.
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"settings not written (" + std::string(blocked_settings_text) + ")"});
}

TEST_F(SettingsBridgeTest, AStoreWithoutAFileTakesChangesSilently) {
    auto store = SettingsStore::without_file();
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    bridge.send_change(set_hotkey("F2"));
    bridge.shutdown();
    EXPECT_EQ(store->snapshot().hotkey, "F2");
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsBridgeTest, AWriterThatCannotStartIsReportedAndChangesAreDropped) {
    auto store = load();
    // Stands in for a system that has no thread to give, and returns the error as a value, not as
    // an exception.
    const threads::Spawner refuse = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    auto bridge = SettingsBridge::start(store, store->snapshot(), never, refuse);
    EXPECT_FALSE(bridge.writer_running());
    bridge.send_change(set_hotkey("F2"));
    bridge.shutdown();
    // "F9" is the default: without a writer the change is dropped, and shut-down does not apply it
    // either.
    EXPECT_EQ(store->snapshot().hotkey, "F9");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"settings writer not started (Resource temporarily unavailable): "
                                                    "the changes of this session are not saved"});
}

TEST_F(SettingsBridgeTest, AWriterThatStoppedOnAPanicIsReported) {
    auto store = load();
    const threads::Spawner failing = [](std::string name, std::function<void()>) {
        // Starts a real thread but swaps the writer's body for one that throws. An exception that
        // leaves a plain std::thread ends the process, so this test also shows that it is caught
        // on the way.
        return threads::system_spawner()(std::move(name), [] { throw std::runtime_error("broken"); });
    };
    auto bridge = SettingsBridge::start(store, store->snapshot(), never, failing);
    bridge.send_change(set_hotkey("F2"));
    bridge.shutdown();
    EXPECT_EQ(store->snapshot().hotkey, "F9");
    // The failure is reported once the bridge shuts down; the change sent in between is lost, as
    // the unchanged "F9" shows.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"the settings writer stopped on a panic"});
}

TEST(SettingsBridgeChannel, DeliversInOrderAndRefusesOnceAnEndHasGone) {
    settings_bridge::ChangeChannel channel;
    ASSERT_TRUE(channel.send(set_hotkey("F2")));
    ASSERT_TRUE(channel.send(set_hotkey("F3")));
    Settings settings;
    auto first = channel.receive();
    ASSERT_TRUE(first.has_value());
    (*first)(settings);
    EXPECT_EQ(settings.hotkey, "F2");
    // The deadline has already been reached, yet a waiting change is still handed out. The same
    // call on the empty channel then gives TimedOut.
    EXPECT_TRUE(std::holds_alternative<SettingsChange>(channel.receive_until(std::chrono::steady_clock::now())));
    EXPECT_TRUE(std::holds_alternative<settings_bridge::ChangeChannel::TimedOut>(
        channel.receive_until(std::chrono::steady_clock::now())));
    channel.close();
    EXPECT_FALSE(channel.send(set_hotkey("F4")));
    // The deadline is an hour away, so this returns quickly only if a closed, empty channel
    // answers at once.
    EXPECT_TRUE(std::holds_alternative<settings_bridge::ChangeChannel::Closed>(
        channel.receive_until(std::chrono::steady_clock::now() + never)));
    EXPECT_FALSE(channel.receive().has_value());

    settings_bridge::ChangeChannel abandoned;
    ASSERT_TRUE(abandoned.send(set_hotkey("F2")));
    // The receiver's end can go while a change still waits; later sends must return false instead
    // of queueing for nobody.
    abandoned.receiver_gone();
    EXPECT_FALSE(abandoned.send(set_hotkey("F3")));
}

// ---- The provider view ----

ProviderView view_of(const Settings& settings) { return app::copy_settings_part(settings); }

TEST(SettingsBridgeView, CopiesOneRowPerCatalogueProvider) {
    Settings settings;
    settings.providers["Gemini"] = {"g-1", true, true, std::nullopt, "https://generativelanguage.example"};
    // This id is not in the catalogue, so it must add no row to the view.
    settings.providers["Unlisted"].model = "x";
    const auto view = app::copy_settings_part(settings);
    EXPECT_EQ(view.default_provider, "OpenAI");
    EXPECT_EQ(view.ollama_server_url, "http://localhost:11434");
    ASSERT_EQ(view.rows.size(), catalog::PROVIDERS.size());
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        if (catalog::PROVIDERS[i].id == "Gemini") {
            // The row's order is model, base address, key host, key flag, which differs from that
            // of ProviderConfig above.
            EXPECT_EQ(view.rows[i], (ProviderViewRow{"g-1", std::nullopt, "https://generativelanguage.example", true}));
        } else {
            EXPECT_EQ(view.rows[i], ProviderViewRow{}) << catalog::PROVIDERS[i].id;
        }
    }
}

// An id missing from the catalogue also gives 0, the same as the first provider, so pass listed
// ids.
std::size_t row_of(std::string_view id) {
    for (std::size_t i = 0; i < catalog::PROVIDERS.size(); ++i) {
        if (catalog::PROVIDERS[i].id == id) return i;
    }
    return 0;
}

// stored_meanwhile and want may be empty, which means that nothing is done; edit_view is called
// unchecked, so each case must give one.
struct DiffCase {
    std::string_view name;
    std::function<void(ProviderView&)> edit_view;      // the App's edit between two frames
    std::function<void(Settings&)> stored_meanwhile;   // what another writer stored in between
    std::function<void(Settings&)> want;               // the stored record afterwards, from the start
};

// The App's view started from `start`; the store holds `start` plus what others wrote meanwhile.
TEST(SettingsBridgeView, AChangeWritesOnlyTheMembersThatDiffer) {
    Settings start;
    start.providers["OpenAI"] = {"gpt-a", true, false, std::nullopt, std::nullopt};
    const auto openai = row_of("OpenAI");
    const auto custom = row_of("OpenAICompatible");
    const DiffCase cases[] = {
        {"nothing changed", [](ProviderView&) {}, {}, {}},
        {"default provider", [](ProviderView& v) { v.default_provider = "Gemini"; }, {},
         [](Settings& s) { s.default_provider = "Gemini"; }},
        {"server address", [](ProviderView& v) { v.ollama_server_url = "http://10.0.0.2:11434"; }, {},
         [](Settings& s) { s.ollama_server_url = "http://10.0.0.2:11434"; }},
        {"key flag only, stale model kept in the store",
         [&](ProviderView& v) { v.rows[openai].has_api_key = true; },
         [](Settings& s) { s.providers["OpenAI"].model = "gpt-b"; },
         [](Settings& s) {
             // Between the two views just the key flag differs, from false to true. The view still
             // holds "gpt-a", but since the model did not change there, the store's newer "gpt-b"
             // stays.
             s.providers["OpenAI"].model = "gpt-b";
             s.providers["OpenAI"].has_api_key = true;
         }},
        {"another writer's key flag survives a model change",
         [&](ProviderView& v) { v.rows[openai].model = "gpt-c"; },
         [](Settings& s) { s.providers["OpenAI"].has_api_key = true; },
         [](Settings& s) {
             // The reverse case: both views have the key flag false, so the model alone is written
             // and the true stored by the other writer is kept.
             s.providers["OpenAI"].model = "gpt-c";
             s.providers["OpenAI"].has_api_key = true;
         }},
        {"model cleared", [&](ProviderView& v) { v.rows[openai].model.reset(); }, {},
         [](Settings& s) { s.providers["OpenAI"].model.reset(); }},
        {"a provider without an entry gets a default one",
         [&](ProviderView& v) { v.rows[custom].base_url = "http://127.0.0.1:8080/v1"; }, {},
         [](Settings& s) { s.providers["OpenAICompatible"].base_url = "http://127.0.0.1:8080/v1"; }},
        {"key host", [&](ProviderView& v) { v.rows[openai].key_host = "https://api.openai.com"; }, {},
         [](Settings& s) { s.providers["OpenAI"].key_host = "https://api.openai.com"; }},
        {"a shorter view changes only the rows both have",
         [&](ProviderView& v) {
             v.rows[openai].model = "gpt-d";
             // Rows missing from the new view are not taken as cleared: the comparison stops at
             // the shorter of the two.
             v.rows.resize(openai + 1);
         },
         {}, [](Settings& s) { s.providers["OpenAI"].model = "gpt-d"; }},
        {"rows past the ninth are never written",
         [](ProviderView& v) {
             // This row has index 9 and no catalogue provider to be stored under, while the edit
             // of index 8 still goes through.
             v.rows.push_back({"tenth", std::nullopt, std::nullopt, false});
             v.rows[8].model = "ninth";
         },
         {}, [](Settings& s) { s.providers[std::string(catalog::PROVIDERS[8].id)].model = "ninth"; }},
    };
    for (const auto& c : cases) {
        // Both views come from `start`, not from what is stored by the time the change runs. The
        // change is the difference between them, and it is applied to a record that may have moved
        // on.
        const auto old_view = view_of(start);
        auto new_view = old_view;
        c.edit_view(new_view);
        Settings stored = start;
        if (c.stored_meanwhile) c.stored_meanwhile(stored);
        auto change = settings_bridge::provider_change(old_view, new_view);
        change(stored);
        Settings want = start;
        if (c.want) c.want(want);
        EXPECT_TRUE(Settings::eq(stored, want)) << c.name << "\n" << Settings::serialize(stored);
    }
}

TEST_F(SettingsBridgeTest, AnUnchangedViewSendsNothingAndAChangedOneIsSaved) {
    auto store = load();
    auto bridge = SettingsBridge::start(store, store->snapshot(), never);
    auto view = bridge.last_sent();
    // The same view on each frame equals the last one sent, so an idle App queues no changes.
    for (int frame = 0; frame < 3; ++frame) bridge.save_if_changed(view);
    view.default_provider = "Anthropic";
    bridge.save_if_changed(view);
    // The sent view moves on with the sending, not with the save, because the next comparison must
    // start from what is already queued.
    EXPECT_EQ(bridge.last_sent(), view);
    view.default_provider = "OpenAI";  // set back before the quiet period ends: two changes, in order
    // Compared with the sent "Anthropic" this is a change back. Compared with the file, which has
    // no such edit yet, it would look unchanged, and "Anthropic" would be saved.
    bridge.save_if_changed(view);
    view.rows[0].has_api_key = true;
    bridge.save_if_changed(view);
    bridge.shutdown();
    EXPECT_EQ(calls.saves(), 1);
    const auto saved = on_disk();
    EXPECT_EQ(saved.default_provider, "OpenAI");
    EXPECT_TRUE(saved.providers.at("OpenAI").has_api_key);
}

TEST_F(SettingsBridgeTest, KeepsTheAppsCopiesOfTheSettings) {
    Settings settings;
    // Blank on either side drops a pair, so two of the four remain, and the first one loses its
    // outer spaces and tab.
    settings.glossary_entries = {{" Vellum ", "\tVélin "}, {"  ", "blank source"}, {"blank target", ""}, {"a", "b"}};
    settings.interface_language = "de";
    settings.window_width = 300;
    settings.window_x = 10;
    settings.window_y = 20;
    settings.improve_prompt = "Improve.";
    settings.backup_retention_days = 7;
    auto bridge = SettingsBridge::start(SettingsStore::without_file(), settings, never);
    EXPECT_EQ(bridge.glossary_entries, (std::vector<GlossaryEntry>{{"Vellum", "Vélin"}, {"a", "b"}}));
    EXPECT_EQ(bridge.language_index, 3U);
    // The stored width of 300 is raised to 420. No height was set above.
    EXPECT_EQ(bridge.window_size, (main::WindowSize{420, 520}));
    EXPECT_EQ(bridge.window_position, (main::WindowPoint{10, 20}));
    EXPECT_EQ(bridge.improve_prompt, "Improve.");
    EXPECT_EQ(bridge.backup_retention_days, 7U);
    EXPECT_EQ(bridge.last_sent(), app::copy_settings_part(settings));
    // The flag exists from the start, before any import has been handed over.
    EXPECT_FALSE(bridge.import_done()->load());
}

// ---- The former-key import ----

struct ImportProbe {
    // Guards the count and the path, which are written on the import thread and read by the test.
    std::mutex mutex;
    std::condition_variable ran;
    int runs = 0;
    std::optional<fs::path> key_file;

    settings_bridge::LegacySecretsImport importer() {
        // Captures the probe itself, so the probe must outlive the import thread.
        return [this](KeyStore&, SettingsStore& store, const std::optional<fs::path>& file) {
            (void)store.update([](Settings& settings) { settings.legacy_secrets_imported = true; });
            std::lock_guard lock(mutex);
            ++runs;
            key_file = file;
            // Notified with the lock still held, so a waiting test cannot go on until the probe's
            // fields are complete.
            ran.notify_all();
        };
    }
};

TEST_F(SettingsBridgeTest, TheImportRunsOnItsThreadAndRaisesTheFlag) {
    auto store = SettingsStore::without_file();
    auto keys = std::make_shared<KeyStore>(nullptr);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ImportProbe probe;
    std::promise<std::string> name;
    const threads::Spawner recording = [&](std::string thread_name, std::function<void()> body) {
        // A promise can be set once, so a second thread start would throw here.
        name.set_value(thread_name);
        return threads::system_spawner()(std::move(thread_name), std::move(body));
    };
    settings_bridge::spawn_legacy_secrets_import({store, keys, dir / "secure.dat", finished, probe.importer()}, recording);
    EXPECT_EQ(name.get_future().get(), "legacy-secrets");
    {
        std::unique_lock lock(probe.mutex);
        ASSERT_TRUE(probe.ran.wait_for(lock, 20s, [&] { return probe.runs == 1; }));
        // Read under the lock; the key file's path must arrive exactly as it was given.
        EXPECT_EQ(probe.key_file, dir / "secure.dat");
    }
    while (!finished->load()) std::this_thread::yield();
    // The loop above ends after the importer has returned, so its store update is done. It also
    // keeps the probe alive until the import thread is finished with it.
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
}

TEST_F(SettingsBridgeTest, AnImportThatStopsOnAPanicStillRaisesTheFlag) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const settings_bridge::ImportInput input{SettingsStore::without_file(), std::make_shared<KeyStore>(nullptr),
                                             std::nullopt, finished,
                                             [](KeyStore&, SettingsStore&, const std::optional<fs::path>&) {
                                                 throw std::runtime_error("broken key file");
                                             }};
    // Called directly and not on a thread, so the exception reaches the test instead of the
    // thread's own handling.
    EXPECT_THROW(settings_bridge::import_legacy_secrets(input), std::runtime_error);
    // Whoever waits for the flag would wait for ever if a throw could skip it.
    EXPECT_TRUE(finished->load());
}

TEST_F(SettingsBridgeTest, AnImportThreadThatCannotStartIsReportedAndFinished) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ImportProbe probe;
    const threads::Spawner refuse = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    settings_bridge::spawn_legacy_secrets_import(
        {SettingsStore::without_file(), std::make_shared<KeyStore>(nullptr), std::nullopt, finished, probe.importer()},
        refuse);
    // No thread runs that could raise the flag, so the failed start has to do it.
    EXPECT_TRUE(finished->load());
    // The import is not run on the calling thread as a substitute.
    EXPECT_EQ(probe.runs, 0);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"API keys of 1.15 not imported this start (Resource temporarily unavailable)"});
}

TEST_F(SettingsBridgeTest, ADeferredImportStartsOnceAtTheFirstCall) {
    auto bridge = SettingsBridge::start(SettingsStore::without_file(), Settings{}, never);
    ImportProbe probe;
    bridge.start_deferred_import();  // nothing deferred yet: nothing happens
    bridge.defer_import({std::nullopt, std::make_shared<KeyStore>(nullptr), probe.importer()});
    int spawned = 0;
    // Counts the starts and still runs the real thread, so the wait for the flag below can end.
    const threads::Spawner counting = [&](std::string name, std::function<void()> body) {
        ++spawned;
        return threads::system_spawner()(std::move(name), std::move(body));
    };
    bridge.start_deferred_import(counting);
    // The first call used up the deferred import, so this one finds nothing and starts no second
    // thread.
    bridge.start_deferred_import(counting);
    EXPECT_EQ(spawned, 1);
    while (!bridge.import_done()->load()) std::this_thread::yield();
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.runs, 1);
}

TEST_F(SettingsBridgeTest, ADeferredImportLeftAtShutDownNeverRuns) {
    ImportProbe probe;
    {
        // The bridge ends with this block without a call to start_deferred_import, while the probe
        // outside lives on to show that its importer was not called.
        auto bridge = SettingsBridge::start(SettingsStore::without_file(), Settings{}, never);
        bridge.defer_import({std::nullopt, std::make_shared<KeyStore>(nullptr), probe.importer()});
    }
    EXPECT_EQ(probe.runs, 0);
}

}  // namespace
}  // namespace vellumary
