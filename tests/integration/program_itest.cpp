// The real program on the private desktop: a first-frame run, a first start's choices written by
// the settings writer, and the hand-over between two copies.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/settings/settings_store.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// The program's data folder and a language environment of its own.
class ProgramRun : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::ScopedEnv language{"LANGUAGE", std::nullopt};
    test::ScopedEnv all{"LC_ALL", std::nullopt};
    test::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
    test::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    // The GL driver is unloaded at the window's end and leaves blocks behind that nothing can
    // free; the program's own memory is checked by the tests that run the App in process.
    test::ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"};

    [[nodiscard]] std::filesystem::path settings_file() const { return home / "Vellumary" / "settings.v2.json"; }

    // The settings file once the writer has put the first start's choices into it.
    [[nodiscard]] std::optional<Settings> written_settings() const {
        // Another process writes the file; there is no clock of its to inject.
        for (int i = 0; i < 100; ++i) {
            if (std::filesystem::exists(settings_file())) {
                Settings settings = SettingsStore::load(settings_file())->snapshot();
                if (settings.theme_variant == "Light") return settings;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
};

std::vector<std::string> marks(const std::string& err) {
    std::vector<std::string> found;
    const std::regex mark("Vellumary timing: [0-9]+ ms: ([^\n]+)\n");
    for (std::sregex_iterator it(err.begin(), err.end(), mark), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

TEST_F(ProgramRun, AFirstFrameRunTakesEveryMarkInOrderAndWritesNoSettings) {
    const test::ScopedEnv timing("VELLUMARY_TIMING", "1");
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame", "say \"hi\""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(marks(run.err), (std::vector<std::string>{"main", "data folder", "log", "instance", "settings",
                                                         "tray host", "window asked for", "window created",
                                                         "first frame", "window closed"}))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    const auto log = test::read_file(home / "Vellumary" / "logs-v2" / "Vellumary.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^[-0-9: .]{23} ==== Vellumary 2\.1\.21 started on linux/x86_64, )"
                                                  R"(pid [0-9]+, args \["--exit-after-first-frame", "say \\"hi\\""\]\n)")))
        << log;
    // The marks before the log was open reach only standard error.
    EXPECT_EQ(log.find("ms: main"), std::string::npos);
    EXPECT_NE(log.find(" ms: log\n"), std::string::npos);
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

TEST_F(ProgramRun, TimingMarksFollowTheVariable) {
    const struct {
        std::optional<std::string> value;
        bool marks;
    } cases[] = {{std::nullopt, false}, {"", true}, {"0", false}, {"00", true}};
    for (const auto& c : cases) {
        const test::ScopedEnv timing("VELLUMARY_TIMING", c.value);
        const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(!marks(run.err).empty(), c.marks) << c.value.value_or("(unset)");
    }
}

TEST_F(ProgramRun, AFirstStartInFrenchWritesItsChoicesAndQuitEndsIt) {
    const test::ScopedEnv french("LANG", "fr_FR.UTF-8");
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    const auto settings = written_settings();
    ASSERT_TRUE(settings) << "no first-start choices in " << settings_file();
    EXPECT_EQ(settings->interface_language, "fr");
    EXPECT_EQ(settings->default_target_language, "fr");
    EXPECT_EQ(settings->window_width, 800);
    EXPECT_EQ(settings->window_height, 640);

    // A second copy hands its action over and ends; "--quit" then ends the first.
    EXPECT_EQ(test::run_process({VELLUMARY_PROGRAM, "--action", "translate"}).exit_code, 0);
    const auto quit = test::run_process({VELLUMARY_PROGRAM, "--quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err;
    EXPECT_EQ(program.wait(), 0);
}

TEST_F(ProgramRun, QuitWithNoCopyRunningExitsFour) {
    EXPECT_EQ(test::run_process({VELLUMARY_PROGRAM, "--quit"}).exit_code, 4);
}

}  // namespace
}  // namespace vellumary
