/*
 * Checks the desktop entry that starts the program with the session, using real files under a
 * throwaway home folder. The fixture points the environment at that folder, so that writing,
 * reading and repointing all meet in the one file entry() names. What the service writes is judged
 * twice: by GLib, as a desktop would read it, and by the service's own reader and parser. Later
 * tests plant entries that a desktop or a person has changed, and check which folders a program
 * may not be repointed into.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "src/app/workers/desktop_services.h"
#include "src/services/autostart/autostart.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

// The entry as a desktop reads it: the key file's string, "%%" expanded, then the shell-like split.
std::vector<std::string> desktop_argv(const fs::path& file) {
    std::vector<std::string> words;
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    // On failure GLib hands over an error that must be freed here. The empty list returned then
    // also fails the caller's comparison, since an expected list holds at least the program.
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(keys);
        return words;
    }
    // A missing key gives null, which the loop takes as an empty string and g_free accepts.
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
        expanded += *c;
        // Steps over the second sign of a pair, so "100%%/%%u" becomes "100%/%u". A single sign
        // stays as it is. Looking at c[1] is within bounds because the text ends with a zero byte.
        if (c[0] == '%' && c[1] == '%') ++c;
    }
    gint count = 0;
    gchar** argv = nullptr;
    // The split fails on an empty text or an unclosed quote; there is then nothing to free and the
    // list stays empty.
    if (g_shell_parse_argv(expanded.c_str(), &count, &argv, nullptr)) {
        for (gint i = 0; i < count; ++i) words.emplace_back(argv[i]);
        g_strfreev(argv);
    }
    g_free(exec);
    g_key_file_free(keys);
    return words;
}

class AutostartTest : public ::testing::Test {
protected:
    AutostartTest() {
        fs::create_directories(home / "tmp");
    }

    // Where the entry lands when HOME is set and XDG_CONFIG_HOME has no value. Tests read and
    // overwrite this file directly, without going through the service.
    [[nodiscard]] fs::path entry() const { return home / ".config" / "autostart" / "vellumary-2.desktop"; }

    test::TempDir home;
    // Has to stay below home, whose path it reads while being built. Members go in reverse order,
    // so the variables are also let go before the folder is.
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    // TEMP and TMP get no value, so the settings of the machine running the tests do not decide
    // which folders count as temporary; only TMPDIR below points somewhere.
    test::ScopedEnv temp{"TEMP", std::nullopt};
    test::ScopedEnv tmp{"TMP", std::nullopt};
    test::ScopedEnv tmpdir{"TMPDIR", (home / "tmp").string()};
    test::CapturedLog log{log::Level::Info};
};

TEST_F(AutostartTest, TheWrittenEntryReadsBackWordByWordAsADesktopReadsIt) {
    // Each path strains a different layer: spaces, quotes, backtick and dollar sign the shell-like
    // split, percent signs the field codes, backslashes both the key file and the quoting, and the
    // last one bytes outside ASCII. In the fourth, the literal stands for one backslash and later
    // two in a row.
    const std::string programs[] = {
        "/opt/Vellumary 2/vellumary",
        "/home/u/say \"hi\"/vell`umary$HOME",
        "/home/u/100%/%u%%/vellumary",
        "/home/u/back\\slash\\\\/vellumary",
        "/home/ü/日本語/vellumary",
    };
    for (const auto& program : programs) {
        for (const bool hidden : {false, true}) {
            ASSERT_TRUE(autostart::write_run_value(program, true, hidden)) << program;
            std::vector<std::string> expected = {program};
            if (hidden) expected.emplace_back("--hidden");
            // GLib knows nothing of the service's own parser, so a mistake made alike in writing
            // and in parsing cannot cancel itself out here.
            EXPECT_EQ(desktop_argv(entry()), expected) << program;

            const auto value = autostart::read_run_value();
            ASSERT_TRUE(value);
            const auto parsed = autostart::parse_entry(*value);
            ASSERT_TRUE(parsed) << *value;
            EXPECT_EQ(parsed->program, program);
            EXPECT_EQ(parsed->hidden, hidden);
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(AutostartTest, EnableTwiceDisableTwiceAndBadPaths) {
    // No file reads as no value, which differs from the empty string that an entry without Exec
    // gives.
    EXPECT_FALSE(autostart::read_run_value());
    EXPECT_TRUE(autostart::write_run_value("/opt/v/vellumary", true, true));
    const std::string first = test::read_file(entry());
    EXPECT_TRUE(autostart::write_run_value("/opt/v/vellumary", true, true));
    EXPECT_EQ(test::read_file(entry()), first);
    // The line breaks on both sides pin Exec as a complete line: the program in quotes, then the
    // bare word.
    EXPECT_NE(first.find("\nExec=\"/opt/v/vellumary\" --hidden\n"), std::string::npos) << first;
    EXPECT_TRUE(autostart::write_run_value("/opt/v/vellumary", false, true));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(autostart::write_run_value("/opt/v/vellumary", false, false));  // nothing to delete

    // A relative path is refused as unknown. A line break would split the entry's line, and the
    // byte 0xff never occurs in UTF-8; both are refused as write failures.
    EXPECT_EQ(autostart::write_run_value("bin/vellumary", true, false).error(), AutostartError::PathUnknown);
    EXPECT_EQ(autostart::write_run_value("/opt/a\nb/vellumary", true, false).error(), AutostartError::WriteFailed);
    EXPECT_EQ(autostart::write_run_value("/opt/\xff/vellumary", true, false).error(), AutostartError::WriteFailed);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(autostart_error_text(AutostartError::PathUnknown), "the program's own path is unknown or relative");
    EXPECT_EQ(autostart_error_text(AutostartError::WriteFailed), "the entry could not be written");
}

TEST_F(AutostartTest, AnEntryWithoutExecStillCountsAsOn) {
    fs::create_directories(entry().parent_path());
    test::write_file(entry(), "[Desktop Entry]\nType=Application\n");
    EXPECT_EQ(autostart::read_run_value(), "");
    // The Exec of another group comes first and must be passed over. Blanks around the equals sign
    // and the carriage return are dropped, while the quotes stay for parse_entry to read.
    test::write_file(entry(), "[Other]\nExec=\"/x\"\n[Desktop Entry]\nExec = \"/y\" --hidden\r\n");
    EXPECT_EQ(autostart::read_run_value(), "\"/y\" --hidden");
}

// What a desktop's session settings do to switch an entry off: set Hidden=true through the key-file reader.
void switch_off_as_a_desktop_does(const fs::path& file) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    // Comments are loaded as well, because saving would otherwise drop them from the file.
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        g_key_file_set_boolean(keys, "Desktop Entry", "Hidden", TRUE);
        g_key_file_save_to_file(keys, file.c_str(), &error);
    }
    // One check serves both calls: a failed load skips the save, so there is at most one error to
    // report and free.
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_key_file_free(keys);
}

TEST_F(AutostartTest, AnEntryTheDesktopSwitchedOffReadsAsOffAndIsNeverRewritten) {
    ASSERT_TRUE(autostart::write_run_value("/old/place/vellumary", true, true));
    switch_off_as_a_desktop_does(entry());
    const std::string switched_off = test::read_file(entry());
    // Makes sure the switch really reached the file; the checks below would otherwise say nothing
    // about a switched-off entry.
    ASSERT_NE(switched_off.find("\nHidden=true\n"), std::string::npos) << switched_off;

    EXPECT_FALSE(autostart::read_run_value());
    EXPECT_FALSE(app::autostart_enabled());
    // The paths differ, so an entry that is on would be rewritten by this call, as the test of
    // taking over another program's entry shows.
    autostart::repoint(fs::path("/new/place/vellumary"));
    EXPECT_EQ(test::read_file(entry()), switched_off);
    EXPECT_TRUE(log.messages().empty());

    // Switched on again in the preferences, it is the program's own entry once more.
    ASSERT_TRUE(autostart::write_run_value("/new/place/vellumary", true, false));
    EXPECT_EQ(autostart::read_run_value(), "\"/new/place/vellumary\"");
}

TEST_F(AutostartTest, OnlyATrueHiddenKeyOfTheMainGroupSwitchesTheEntryOff) {
    struct Case {
        std::string_view text;
        bool on;
    };
    // Blanks and a carriage return around the value do not matter. HiddenX and the localized
    // Hidden[de] are different keys, and a Hidden in another group does not count, whether that
    // group stands before or after the main one.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=\"/x\"\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true \r\nExec=\"/x\"\n", false},
        {"[Desktop Entry]\nExec=\"/x\"\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=\"/x\"\nHiddenX=true\nHidden[de]=true\n", true},
        {"[Desktop Entry]\nExec=\"/x\"\n[Other]\nHidden=true\n", true},
        {"[Other]\nHidden=true\n[Desktop Entry]\nExec=\"/x\"\n", true},
    };
    fs::create_directories(entry().parent_path());
    for (const auto& c : cases) {
        test::write_file(entry(), c.text);
        EXPECT_EQ(autostart::read_run_value().has_value(), c.on) << c.text;
    }
}

TEST(AutostartParse, EntriesThatAreNotOfTheWrittenForm) {
    struct Case {
        std::string_view exec;
        std::optional<std::string> program;
        bool hidden = false;
    };
    // The program must stand between two quotes, or nothing is parsed. What follows is compared
    // word by word: "--minimized" is passed over, "--hiddenx" is not the hidden word, and a word
    // may follow the closing quote without a blank.
    const Case cases[] = {
        {"\"/opt/v/vellumary\" --hidden", "/opt/v/vellumary", true},
        {"\"/opt/v/vellumary\"\t--minimized  --hidden ", "/opt/v/vellumary", true},
        {"\"/opt/v/vellumary\" --hiddenx", "/opt/v/vellumary", false},
        {"\"/opt/v/vellumary\"--hidden", "/opt/v/vellumary", true},
        {"/opt/v/vellumary --hidden", std::nullopt},
        {"\"/opt/v/vellumary --hidden", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = autostart::parse_entry(c.exec);
        ASSERT_EQ(parsed.has_value(), c.program.has_value()) << c.exec;
        // Both sides agree on presence by now, so a row without a program ends here, before either
        // optional is read.
        if (!parsed) continue;
        EXPECT_EQ(parsed->program, *c.program) << c.exec;
        EXPECT_EQ(parsed->hidden, c.hidden) << c.exec;
    }
}

TEST_F(AutostartTest, RepointTakesOverAnEntryOfAnotherProgramKeepingItsHiddenWord) {
    for (const bool hidden : {true, false}) {
        ASSERT_TRUE(autostart::write_run_value("/old/place/vellumary", true, hidden));
        // Only a path is passed in, so the hidden word checked below can come from nowhere but the
        // old entry.
        autostart::repoint(fs::path("/new/place/vellumary"));
        const auto parsed = autostart::parse_entry(*autostart::read_run_value());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->program, "/new/place/vellumary");
        EXPECT_EQ(parsed->hidden, hidden);
    }
}

TEST_F(AutostartTest, RepointLeavesEverythingElseAlone) {
    autostart::repoint(fs::path("/new/place/vellumary"));  // no entry: none is written
    EXPECT_FALSE(fs::exists(entry()));

    fs::create_directories(entry().parent_path());
    // An Exec without quotes is a form parse_entry gives nothing for, and repoint must leave such
    // a file as it is, byte for byte.
    test::write_file(entry(), "[Desktop Entry]\nExec=/by/hand/vellumary --hidden\n");
    autostart::repoint(fs::path("/new/place/vellumary"));
    EXPECT_EQ(test::read_file(entry()), "[Desktop Entry]\nExec=/by/hand/vellumary --hidden\n");

    ASSERT_TRUE(autostart::write_run_value("/old/place/vellumary", true, true));
    const std::string before = test::read_file(entry());
    // The relative path is passed over silently, the one below TMPDIR with a log line, which is
    // why exactly one message is expected.
    autostart::repoint(fs::path("relative/vellumary"));
    autostart::repoint(home / "tmp" / "unpacked" / "vellumary");
    EXPECT_EQ(test::read_file(entry()), before);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], fmt::format("autostart entry not repointed to {} (temporary or shared folder)",
                                    (home / "tmp" / "unpacked" / "vellumary").string()));
}

TEST_F(AutostartTest, AFolderAboveTheHomeFolderRefusesNothing) {
    // TEMP and TMP name the root and the home folder itself. Counting either as temporary would
    // refuse every program installed under the home folder, so both must be missing from the list.
    const test::ScopedEnv root_temp("TEMP", "/");
    const test::ScopedEnv home_temp("TMP", home.path().string());
    const test::ScopedEnv shared("PUBLIC", "/srv/public");
    const auto refused = autostart::refused_folders();
    EXPECT_EQ(refused, (std::vector<fs::path>{home / "tmp", "/srv/public"}));
    EXPECT_FALSE(autostart::lies_inside(home / "apps" / "vellumary", refused));
    EXPECT_TRUE(autostart::lies_inside(home / "tmp" / "vellumary", refused));
    EXPECT_TRUE(autostart::lies_inside("/srv/public/x/vellumary", refused));
    // Whole path components are compared: "/srv/publicity" begins with the same letters as
    // "/srv/public" but is not inside it.
    EXPECT_FALSE(autostart::lies_inside("/srv/publicity/vellumary", refused));
}

TEST_F(AutostartTest, ALinkIntoARefusedFolderIsRefusedThroughItsCanonicalForm) {
    fs::create_directories(home / "tmp" / "real");
    test::write_file(home / "tmp" / "real" / "vellumary", "");
    // As spelled, home/apps/vellumary lies outside the refused folders, and the test above accepts
    // that path where no link exists. Only after the link is followed to tmp/real does it fall
    // below TMPDIR.
    fs::create_directory_symlink(home / "tmp" / "real", home / "apps");
    EXPECT_TRUE(autostart::lies_inside(home / "apps" / "vellumary", autostart::refused_folders()));
}

}  // namespace
}  // namespace vellumary
