// The real program on the private desktop: its exit codes and timing marks in each mode, a first
// start's choices by system language, the hand-over between two copies, and the start-up's bad
// input (damaged settings, the extraction option out of place, the remains of a killed copy).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "core/base/paths.h"
#include "core/settings/settings_store.h"
#include "src/services/autostart/autostart.h"
#include "src/services/instance/instance.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "x_wait.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Marks = std::vector<std::string>;

// A start of the program is slow under the sanitizers and the software renderer.
constexpr auto start_patience = 30s;

// The marks of a desktop start up to its window; the App takes the last one.
const Marks window_marks = {"main",     "data folder",      "log",           "instance", "settings",
                            "tray host", "window asked for", "window created"};
// A second copy ends right after the instance step, before it takes the "instance" mark.
const Marks second_copy_marks = {"main", "data folder", "log"};

Marks followed_by(Marks marks, std::initializer_list<std::string> more) {
    marks.insert(marks.end(), more);
    return marks;
}

Marks marks(const std::string& err) {
    Marks found;
    const std::regex mark("Vellumary timing: [0-9]+ ms: ([^\n]+)\n");
    for (std::sregex_iterator it(err.begin(), err.end(), mark), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The whole line of the text that holds `part`; empty when none does.
std::string line_containing(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto before = text.rfind('\n', at);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    return text.substr(begin, end - begin);
}

std::vector<std::string> program_with(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VELLUMARY_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

test::ProcessResult run_program(const std::vector<std::string>& arguments) {
    return test::run_process(program_with(arguments));
}

int quit_running_copy() {
    const auto quit = run_program({"--quit"});
    EXPECT_EQ(quit.err.find("Vellumary: "), std::string::npos) << quit.err;
    return quit.exit_code;
}

// A copy of the program left running, its standard error kept in a file.
class RunningCopy {
public:
    RunningCopy(fs::path error_file, const std::vector<std::string>& arguments)
        : error_file_(std::move(error_file)), process_(program_with(arguments), {}, error_file_) {}

    [[nodiscard]] std::string err() const { return test::read_file(error_file_); }
    // The App took its first mark: the lock is held, the listener runs and the loop has begun.
    [[nodiscard]] bool window_created() const {
        return test::eventually([&] { return err().find(" ms: window created\n") != std::string::npos; },
                                start_patience);
    }
    // Ends the copy through "--quit" and gives its exit code; a copy that "--quit" did not end is
    // killed, so that a failing run cannot hang the test (-1).
    int quit() {
        const int quit_code = quit_running_copy();
        EXPECT_EQ(quit_code, 0) << "--quit did not end the copy: " << err();
        if (quit_code != 0) process_.kill_now();
        return process_.wait();
    }
    void kill_now() { process_.kill_now(); }

private:
    fs::path error_file_;
    test::ChildProcess process_;
};

// The program's data folder and a language environment of its own, timing marks on.
class ProgramStart : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::ScopedEnv language{"LANGUAGE", std::nullopt};
    test::ScopedEnv all{"LC_ALL", std::nullopt};
    test::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
    test::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    test::ScopedEnv timing{"VELLUMARY_TIMING", "1"};
    // The GL driver is unloaded at the window's end and leaves blocks behind that nothing can
    // free; the program's own memory is checked by the tests that run the App in process.
    test::ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"};

    [[nodiscard]] fs::path folder() const { return home / "Vellumary"; }
    [[nodiscard]] fs::path settings_file() const { return folder() / "settings.v2.json"; }
    [[nodiscard]] std::string log_text() const { return test::read_file(folder() / "logs-v2" / "Vellumary.log"); }

    // A copy started in the background; its standard error goes to a fresh file beside the data folder.
    std::unique_ptr<RunningCopy> start_copy(const std::vector<std::string>& arguments = {}) {
        return std::make_unique<RunningCopy>(home / ("copy-" + std::to_string(++copies) + ".err"), arguments);
    }

    struct ModeRun {
        int code = -1;
        std::string err;
    };
    enum class Mode : uint8_t { Alone, BesideARunningCopy, EndedByQuit };

    // Runs the program alone, beside a copy left running (which "--quit" then ends), or left
    // running itself until "--quit" ends it, once `while_running` has looked at it.
    ModeRun run_in(Mode mode, const std::vector<std::string>& arguments, const std::function<void()>& while_running = {}) {
        std::unique_ptr<RunningCopy> running;
        if (mode != Mode::Alone) {
            running = start_copy(mode == Mode::EndedByQuit ? arguments : std::vector<std::string>{});
            if (!running->window_created()) {
                ADD_FAILURE() << "the running copy has no window: " << running->err();
                return {};
            }
        }
        if (mode == Mode::EndedByQuit) {
            if (while_running) while_running();
            const int code = running->quit();
            return {code, running->err()};
        }
        const auto run = run_program(arguments);
        if (running) {
            EXPECT_EQ(running->quit(), 0) << running->err();
        }
        return {run.exit_code, run.err};
    }

    // The settings file once the writer has put the first start's choices into it.
    [[nodiscard]] std::optional<Settings> written_settings() const {
        // Another process writes the file; there is no clock of its to inject.
        for (int i = 0; i < 100; ++i) {
            if (fs::exists(settings_file())) {
                Settings settings = SettingsStore::load(settings_file())->snapshot();
                if (settings.theme_variant == "Light") return settings;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    int copies = 0;
};

// --- exit codes and marks by mode

TEST_F(ProgramStart, EachModeEndsWithItsExitCode) {
    const struct {
        std::string_view what;
        std::vector<std::string> arguments = {};
        Mode mode = Mode::Alone;
        bool unusable_folder = false;
        bool without_display = false;
        int code = 0;
    } rows[] = {
        {.what = "a start ended by --quit", .mode = Mode::EndedByQuit, .code = 0},
        {.what = "a first-frame run", .arguments = {"--exit-after-first-frame"}, .code = 0},
        {.what = "a second copy handing over", .arguments = {"--action", "improve"}, .mode = Mode::BesideARunningCopy,
         .code = 0},
        {.what = "--quit with no copy running", .arguments = {"--quit"}, .code = 4},
        {.what = "a bad action", .arguments = {"--action", "bogus"}, .code = 2},
        // Without a display the error box returns at once instead of waiting for a click.
        {.what = "an unusable data folder", .arguments = {"--minimized"}, .unusable_folder = true,
         .without_display = true, .code = 1},
        {.what = "no display", .arguments = {"--exit-after-first-frame"}, .without_display = true, .code = 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir row_home;
        test::write_file(row_home / "config", "a file where the folder's parent should be");
        const test::ScopedEnv config("XDG_CONFIG_HOME",
                                     (row.unusable_folder ? row_home / "config" : row_home.path()).string());
        std::optional<test::ScopedEnv> display;
        if (row.without_display) display.emplace("DISPLAY", std::nullopt);
        const auto run = run_in(row.mode, row.arguments);
        EXPECT_EQ(run.code, row.code) << run.err;
    }
}

TEST_F(ProgramStart, EachModeTakesItsMarksInOrder) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    const fs::path former_program = "/opt/vellumary-former/vellumary";
    const struct {
        std::string_view what;
        std::vector<std::string> arguments = {};
        Mode mode = Mode::Alone;
        Marks marks;
        // The tray item, the autostart entry repointed at this program and the first start's
        // choices written; not asked where a running copy does the same.
        std::optional<bool> desktop_started = std::nullopt;
    } rows[] = {
        {.what = "a start ended by --quit",
         .mode = Mode::EndedByQuit,
         .marks = followed_by(window_marks, {"window closed"}),
         .desktop_started = true},
        {.what = "a first-frame run",
         .arguments = {"--exit-after-first-frame"},
         .marks = followed_by(window_marks, {"first frame", "window closed"}),
         .desktop_started = false},
        {.what = "a second copy handing over", .mode = Mode::BesideARunningCopy, .marks = second_copy_marks},
        {.what = "a second copy for the tray",
         .arguments = {"--minimized"},
         .mode = Mode::BesideARunningCopy,
         .marks = second_copy_marks},
        {.what = "a second first-frame run",
         .arguments = {"--exit-after-first-frame"},
         .mode = Mode::BesideARunningCopy,
         .marks = followed_by(second_copy_marks, {"another copy runs, left alone"})},
    };
    const auto entry_program = [] {
        const auto value = autostart::read_run_value();
        const auto entry = value ? autostart::parse_entry(*value) : std::nullopt;
        return entry ? entry->program : fs::path();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir row_home;
        const test::ScopedEnv config("XDG_CONFIG_HOME", row_home.path().string());
        ASSERT_TRUE(autostart::write_run_value(former_program, true, true));
        const std::size_t items_before = watcher->items().size();

        const auto run = run_in(row.mode, row.arguments, [&] {
            EXPECT_TRUE(watcher->wait_for_items(items_before + 1, start_patience));
            EXPECT_TRUE(test::eventually([&] { return entry_program() == fs::canonical(VELLUMARY_PROGRAM); }));
        });
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(marks(run.err), row.marks) << run.err;
        const Settings saved = SettingsStore::load(row_home / "Vellumary" / "settings.v2.json")->snapshot();
        if (row.desktop_started == false) {
            EXPECT_EQ(watcher->items().size(), items_before);
            EXPECT_EQ(entry_program(), former_program);
            EXPECT_FALSE(fs::exists(row_home / "Vellumary" / "settings.v2.json"));
        }
        if (row.desktop_started == true) {
            const auto entry = autostart::parse_entry(autostart::read_run_value().value_or(""));
            EXPECT_TRUE(entry && entry->hidden);
            EXPECT_EQ(saved.theme_variant, "Light");
        }
    }
}

TEST_F(ProgramStart, AFirstFrameRunLogsItsStartAndTheMarksTakenOnceTheLogWasOpen) {
    const auto run = run_program({"--exit-after-first-frame", "say \"hi\""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto log = log_text();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^[-0-9: .]{23} ==== Vellumary 2\.1\.21 started on linux/x86_64, )"
                                                  R"(pid [0-9]+, args \["--exit-after-first-frame", "say \\"hi\\""\]\n)")))
        << log;
    // The marks before the log was open reach only standard error.
    EXPECT_EQ(log.find("ms: main"), std::string::npos);
    EXPECT_NE(log.find(" ms: log\n"), std::string::npos);
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

TEST_F(ProgramStart, TimingMarksFollowTheVariable) {
    const struct {
        std::optional<std::string> value;
        bool marks;
    } cases[] = {{std::nullopt, false}, {"", true}, {"0", false}, {"00", true}};
    for (const auto& c : cases) {
        const test::ScopedEnv timing("VELLUMARY_TIMING", c.value);
        const auto run = run_program({"--exit-after-first-frame"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(!marks(run.err).empty(), c.marks) << c.value.value_or("(unset)");
    }
}

// --- first starts and hand-over

TEST_F(ProgramStart, AFirstStartInFrenchWritesItsChoicesAndQuitEndsIt) {
    const test::ScopedEnv french("LANG", "fr_FR.UTF-8");
    const auto program = start_copy();
    const auto settings = written_settings();
    ASSERT_TRUE(settings) << "no first-start choices in " << settings_file();
    EXPECT_EQ(settings->interface_language, "fr");
    EXPECT_EQ(settings->default_target_language, "fr");
    EXPECT_EQ(settings->window_width, 800);
    EXPECT_EQ(settings->window_height, 640);

    // A second copy hands its action over and ends; "--quit" then ends the first.
    EXPECT_EQ(run_program({"--action", "translate"}).exit_code, 0);
    EXPECT_EQ(program->quit(), 0);
}

TEST_F(ProgramStart, AFirstStartTakesItsChoicesFromTheSystemLanguage) {
    const Settings defaults;
    const struct {
        std::string_view system;
        std::string lang;
        bool former_settings = false;
        std::optional<std::string> interface_language = std::nullopt;  // none: no first start
        std::string target_language = {};
    } rows[] = {
        {.system = "French", .lang = "fr_FR.UTF-8", .interface_language = "fr", .target_language = "fr"},
        {.system = "English", .lang = "en_GB.UTF-8", .interface_language = "en", .target_language = "fr"},
        {.system = "a language outside the 29", .lang = "xx_YY.UTF-8", .interface_language = "en",
         .target_language = "fr"},
        {.system = "French with a former settings file", .lang = "fr_FR.UTF-8", .former_settings = true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.system);
        test::TempDir row_home;
        const test::ScopedEnv config("XDG_CONFIG_HOME", row_home.path().string());
        const test::ScopedEnv system("LANG", row.lang);
        const fs::path data = row_home / "Vellumary";
        if (row.former_settings) {
            fs::create_directories(data);
            test::write_file(data / "settings.json", R"({"theme":"dark"})");
        }
        // The writer gets a first start's choices at the latest when the window closes.
        const auto run = run_in(Mode::EndedByQuit, {});
        ASSERT_EQ(run.code, 0) << run.err;

        const Settings saved = SettingsStore::load(data / "settings.v2.json")->snapshot();
        if (!row.interface_language) {
            EXPECT_EQ(saved.interface_language, defaults.interface_language);
            EXPECT_EQ(saved.default_target_language, defaults.default_target_language);
            EXPECT_EQ(saved.theme_variant, defaults.theme_variant);
            EXPECT_EQ(saved.window_width, defaults.window_width);
            EXPECT_EQ(saved.window_height, defaults.window_height);
            continue;
        }
        EXPECT_EQ(saved.interface_language, *row.interface_language);
        EXPECT_EQ(saved.default_target_language, row.target_language);
        EXPECT_EQ(saved.theme_variant, "Light");
        EXPECT_EQ(saved.window_width, 800);
        EXPECT_EQ(saved.window_height, 640);
    }
}

TEST_F(ProgramStart, QuitWithNoCopyRunningExitsFour) { EXPECT_EQ(run_program({"--quit"}).exit_code, 4); }

// --- bad input at the start

TEST_F(ProgramStart, DamagedSettingsAreKeptAsideAndTheProgramStartsOnDefaults) {
    const std::string_view damaged[] = {"{\"theme_variant\": \"Light\"", "\xEF\xBB\xBFnot settings", "[1, 2]"};
    for (const std::string_view content : damaged) {
        SCOPED_TRACE(content);
        test::TempDir row_home;
        const test::ScopedEnv config("XDG_CONFIG_HOME", row_home.path().string());
        const fs::path data = row_home / "Vellumary";
        fs::create_directories(data);
        test::write_file(data / "settings.v2.json", content);

        const auto run = run_program({"--exit-after-first-frame"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(marks(run.err), followed_by(window_marks, {"first frame", "window closed"}));

        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("settings.v2.json.")) kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                                     std::regex(R"(settings\.v2\.json\.bak-[0-9]{8}-[0-9]{6})")));
        EXPECT_EQ(test::read_file(kept[0]), content);
        const std::string log = test::read_file(data / "logs-v2" / "Vellumary.log");
        const std::string unparsable = line_containing(
            log, " WARN  [vellumary_core::settings] settings " + (data / "settings.v2.json").string() + " unparsable (");
        EXPECT_TRUE(unparsable.ends_with("), defaults used")) << log;
        EXPECT_NE(line_containing(log, " WARN  [vellumary_core::settings] unusable settings kept as " + kept[0].string()),
                  "")
            << log;
    }
}

TEST_F(ProgramStart, TheExtractionOptionMakesTheChildOnlyAsTheFirstArgument) {
    // A desktop start that lasts for its first frame.
    const auto first_frame = run_program({"--exit-after-first-frame", "--extract-pdf"});
    EXPECT_EQ(first_frame.exit_code, 0) << first_frame.err;
    EXPECT_EQ(marks(first_frame.err), followed_by(window_marks, {"first frame", "window closed"}));

    // A start for the tray that runs until "--quit" ends it.
    const auto minimized = run_in(Mode::EndedByQuit, {"--minimized", "--extract-pdf"});
    EXPECT_EQ(minimized.code, 0) << minimized.err;
    EXPECT_EQ(marks(minimized.err), followed_by(window_marks, {"window closed"}));

    // First, it makes the child: an empty input is reported as an unreadable document, and
    // nothing of the desktop start runs.
    test::TempDir child_home;
    const test::ScopedEnv config("XDG_CONFIG_HOME", child_home.path().string());
    const auto child = run_program({"--extract-pdf", "--minimized"});
    EXPECT_EQ(child.out.rfind("VLMPDF 1 unreadable", 0), 0u) << child.out;
    EXPECT_EQ(child.err.find("ms: data folder"), std::string::npos) << child.err;
    EXPECT_FALSE(fs::exists(child_home / "Vellumary"));
}

TEST_F(ProgramStart, ACopyStartedAfterAKilledOneRunsAsTheFirstAndQuitReachesIt) {
    const auto killed = start_copy();
    ASSERT_TRUE(killed->window_created()) << killed->err();
    const auto channel = instance::channel_path(folder(), false);
    ASSERT_TRUE(channel) << channel.error();
    ASSERT_TRUE(fs::exists(*channel));
    killed->kill_now();
    // The lock file and the wake channel stay behind; only the lock itself went with the process.
    ASSERT_TRUE(fs::exists(folder() / "instance.lock"));
    ASSERT_TRUE(fs::exists(*channel));
    EXPECT_EQ(instance::probe_lock(folder()), LockProbe::Free);

    const auto next = start_copy();
    ASSERT_TRUE(next->window_created()) << next->err();
    EXPECT_EQ(marks(next->err()), window_marks);
    EXPECT_EQ(instance::probe_lock(folder()), LockProbe::HeldByAnother);
    // A hand-over reaches the new copy through the channel it bound again.
    EXPECT_EQ(run_program({"--action", "translate"}).exit_code, 0);
    EXPECT_EQ(next->quit(), 0) << next->err();
    EXPECT_EQ(log_text().find("could not be woken"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace vellumary
