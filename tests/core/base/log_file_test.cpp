/*
 * Checks the capped log file and the process-wide log built on it. Most tests open a LogFile in a
 * temporary folder, write records around the cap and read the file back. The InstalledLog tests
 * run their body in a child process through gtest's exit and death assertions, and the parent then
 * reads the files the child left behind. The line-building functions are given fixed stamps, so
 * that whole lines can be compared exactly.
 */
#include "core/base/log_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/base/threads.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

// Used with regex_match, which needs the whole text to fit: 23 characters, from the year down to
// three digits of milliseconds.
const std::regex stamp_form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// A log folder whose "Vellumary.log" already holds `size` bytes.
std::unique_ptr<LogFile> log_with(const test::TempDir& dir, std::size_t size, uint64_t cap = log_cap_bytes) {
    std::filesystem::create_directories(dir.path());
    // The file has to be there before open, because the log counts the bytes it finds as already
    // used.
    test::write_file(dir / log_file_name, std::string(size, 'x'));
    return LogFile::open(dir.path(), cap);
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // Moves on by one character after each hit, so overlapping hits count as well: "aa" is found
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(LogFile, LineThatReachesTheCapExactlyIsWrittenOneMoreByteFillsTheLog) {
    test::TempDir dir;
    auto log = log_with(dir, log_cap_bytes - 10);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->bytes(), log_cap_bytes - 10);
    // Nine digits and the newline are 10 bytes, which brings the file to the cap exactly. The
    // record is kept and full() is still false.
    log->write_record("123456789\n");
    EXPECT_EQ(log->bytes(), log_cap_bytes);
    EXPECT_FALSE(log->full());
    // These two bytes no longer fit, so the log-full line is written in their place. The NOTE
    // record after it leaves no trace, while write_unlimited gets through because the cap does not
    // hold for it.
    log->write_record("a\n");
    log->write_record("NOTE dropped\n");
    log->write_unlimited("PANIC still written\n");

    const auto content = test::read_file(dir / log_file_name);
    const auto tail = content.substr(log_cap_bytes);
    EXPECT_TRUE(content.substr(0, log_cap_bytes).ends_with("x123456789\n"));
    EXPECT_TRUE(std::regex_match(tail, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} WARN  log full, )"
                                                  R"(records dropped until the next start\nPANIC still written\n)")))
        << tail;
    EXPECT_TRUE(log->full());
}

TEST(LogFile, OneByteOverTheCapGivesOneLogFullLineAndNothingCappedAfterIt) {
    test::TempDir dir;
    auto log = log_with(dir, log_cap_bytes - 10);
    // Eleven bytes with room for ten: the record is left out whole, not cut to fit, and the second
    // write must not add another log-full line.
    log->write_record("1234567890\n");
    log->write_record("x\n");
    const auto content = test::read_file(dir / log_file_name);
    EXPECT_EQ(count_of(content, "log full"), 1U);
    EXPECT_EQ(content.find("1234567890"), std::string::npos);
}

TEST(LogFile, NothingWhenTheFolderCannotBeMade) {
    test::TempDir dir;
    // A plain file stands where a parent folder is needed, so nothing can be created below it and
    // open reports this with a null pointer.
    test::write_file(dir / "plain-file", "");
    EXPECT_EQ(LogFile::open(dir / "plain-file" / "logs-v2", log_cap_bytes), nullptr);
    // A folder that does not exist holds no log, so even a cap of one byte does not make it full.
    EXPECT_FALSE(LogFile::is_full(dir / "missing", 1));
}

TEST(LogFile, RotationAtStartMovesOnlyAFullLog) {
    struct Case {
        std::size_t size;
        bool rotates;
    };
    // The sizes lie at the cap, one byte below it and five above it: a log is moved once it holds
    // at least the cap.
    for (const auto c : {Case{log_cap_bytes, true}, Case{log_cap_bytes - 1, false}, Case{log_cap_bytes + 5, true}}) {
        test::TempDir dir;
        test::write_file(dir / old_log_file_name, "an older log\n");
        auto log = log_with(dir, c.size);
        log->rotate("start line\n");
        log->write_record("after\n");
        const auto current = test::read_file(dir / log_file_name);
        const auto old = test::read_file(dir / old_log_file_name);
        if (c.rotates) {
            EXPECT_EQ(current, "start line\nafter\n");
            // The old file has exactly the size of the full log, so the 13 bytes of the older log
            // were replaced and not added to.
            EXPECT_EQ(old.size(), c.size);
            EXPECT_FALSE(log->full());
        } else {
            EXPECT_EQ(old, "an older log\n");
            // One byte is left below the cap, too little for either text. The first character
            // other than x therefore sits at offset c.size.
            EXPECT_EQ(current.find_first_not_of('x'), c.size);  // the log-full line follows
            EXPECT_EQ(count_of(current, "log full"), 1U);
        }
    }
}

TEST(LogLines, RecordStartAndStampForms) {
    // Level names fill five columns: WARN is followed by two spaces before the target, ERROR by
    // one.
    EXPECT_EQ(log::record_line("2025-03-14 09:26:53.589", log::Level::Warn, "Vellumary::app", "x"),
              "2025-03-14 09:26:53.589 WARN  [Vellumary::app] x\n");
    EXPECT_EQ(log::record_line("S", log::Level::Error, "t", "y"), "S ERROR [t] y\n");
    const std::vector<std::string> arguments{"--minimized"};
    EXPECT_EQ(log::start_line_for("2025-03-14 09:26:53.589", "2.1.21", 4812, arguments),
              "2025-03-14 09:26:53.589 ==== Vellumary 2.1.21 started on linux/x86_64, pid 4812, args "
              "[\"--minimized\"]\n");
    EXPECT_TRUE(std::regex_match(log::stamp_now(), stamp_form));
    // Seven milliseconds show that the fraction is padded to three digits. Only the ending is
    // compared, so the date and hour play no part.
    const auto epoch = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(7);
    EXPECT_TRUE(log::stamp(epoch).ends_with(".007"));
}

TEST(LogLines, ArgumentListEscapes) {
    struct Case {
        std::vector<std::string> arguments;
        std::string_view expected;
    };
    // The length 8 keeps the final NUL, where a string built from the bare literal would stop. A
    // combining accent and a zero-width space are escaped by code point, the composed é stays as
    // it is, and the stray byte 0xFF becomes U+FFFD.
    const Case cases[] = {
        {{}, "[]"},
        {{"a", "b c"}, R"(["a", "b c"])"},
        {{"say \"hi\"", "C:\\x"}, R"(["say \"hi\"", "C:\\x"])"},
        {{std::string("t\tr\rn\n0\0", 8)}, R"(["t\tr\rn\n0\0"])"},
        {{"\x1b[0m", "e\u0301", "\u200b"}, R"(["\u{1b}[0m", "e\u{301}", "\u{200b}"])"},
        {{"caf\xc3\xa9", "bad\xff"}, "[\"caf\xc3\xa9\", \"bad\xef\xbf\xbd\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::argument_list(c.arguments), c.expected);
}

TEST(LogLines, FileLoggerKeepsOnlyErrorsAndWarnings) {
    test::TempDir dir;
    auto log = LogFile::open(dir.path(), log_cap_bytes);
    const log::FileLogger logger(*log, false);
    logger.log(log::Level::Info, "t", "not kept");
    logger.log(log::Level::Error, "t", "kept");
    EXPECT_TRUE(test::read_file(dir / log_file_name).ends_with(" ERROR [t] kept\n"));
    // A single newline in the whole file shows that the Info record did not leave even an empty
    // line.
    EXPECT_EQ(count_of(test::read_file(dir / log_file_name), "\n"), 1U);
}

[[noreturn]] void throw_main_broke() { throw std::runtime_error("main broke"); }

// An exception leaving a noexcept function reaches std::terminate on this thread.
void escape_on_main_thread() noexcept { throw_main_broke(); }

// The process-wide log can be installed once per process: these run in a child process.
class InstalledLog : public testing::Test {
protected:
    // The child writes below this folder and the parent reads it afterwards, which works only
    // while both use the same path.
    test::TempDir dir;
    [[nodiscard]] std::string content() const { return test::read_file(dir / "logs-v2" / log_file_name); }
    void install() const {
        log::install(LogFile::open(dir / "logs-v2", log_cap_bytes), "2.1.21");
        log::install(LogFile::open(dir / "second", log_cap_bytes), "9.9.9");  // dropped
    }
};

TEST_F(InstalledLog, StartLineRecordsAndPanicsOfNamedThreads) {
    // The panic ends only the worker thread: join returns and the child still leaves with code 0.
    // The pattern is matched against what the child wrote to stderr, where the reason stands on a
    // line of its own.
    EXPECT_EXIT(
        {
            install();
            log::warn("vellumary_core::settings", "[Save] failed ({})", "disk full");
            log::info("vellumary_core::settings", "below the level");
            threads::spawn("vlm-keys", [] { panic::raise("worker broke"); }).join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "thread 'vlm-keys' panicked at .*log_file_test.cpp:[0-9]+:[0-9]+:\nworker broke");
    const auto text = content();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^[-0-9: .]{23} ==== Vellumary 2\.1\.21 started on )"
                                                   R"(linux/x86_64, pid [0-9]+, args \[.*\]\n)")))
        << text;
    EXPECT_NE(text.find(" WARN  [vellumary_core::settings] [Save] failed (disk full)\n"), std::string::npos);
    EXPECT_EQ(text.find("below the level"), std::string::npos);
    // In the file, place and reason share one line, unlike on stderr, and an indented line
    // numbered 0 must follow.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"( PANIC thread 'vlm-keys' at .*log_file_test\.cpp:\d+:\d+: )"
                                                   R"(worker broke\n\s+0: )")))
        << text;
    // Opening the second log may already have created its file, so a missing file and an empty one
    // both show that the dropped install wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "second" / log_file_name) &&
                 !test::read_file(dir / "second" / log_file_name).empty());
}

TEST_F(InstalledLog, UncaughtExceptionsAndFatalSignalsAreLoggedAsPanics) {
    EXPECT_DEATH(
        {
            install();
            escape_on_main_thread();
        },
        "thread 'main' panicked at <unknown>:\nmain broke");
    EXPECT_NE(content().find(" PANIC thread 'main' at <unknown>: main broke\n"), std::string::npos);

    // A bare std::thread was given no name and an int carries no text, so both substitutes appear
    // in the record. The exception leaves the thread's function, which makes the runtime call
    // std::terminate.
    EXPECT_DEATH(
        {
            install();
            std::thread([] { throw 42; }).join();
        },
        "thread '<unnamed>' panicked");
    EXPECT_NE(content().find(" PANIC thread '<unnamed>' at <unknown>: <a panic payload that is not text>\n"),
              std::string::npos);

    // An empty pattern accepts whatever the child prints; the log read afterwards is what counts.
    EXPECT_DEATH(
        {
            install();
            std::raise(SIGSEGV);
        },
        "");
    EXPECT_TRUE(std::regex_search(content(), std::regex(R"(\d{3} PANIC thread 'main' at <unknown>: fatal signal )"
                                                        R"(SIGSEGV\n\s+0: )")))
        << content();
}

TEST_F(InstalledLog, BeginSessionRotatesAFullLog) {
    std::filesystem::create_directories(dir / "logs-v2");
    // The file is at the cap before the child starts, so begin_session has to find it full.
    test::write_file(dir / "logs-v2" / log_file_name, std::string(log_cap_bytes, 'x'));
    EXPECT_EXIT(
        {
            install();
            log::begin_session();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const auto old = test::read_file(dir / "logs-v2" / old_log_file_name);
    // The search begins at the cap: the start line written by install went in behind the full text
    // and moved along with it. The new file then needs a start line of its own, exactly one.
    EXPECT_NE(old.find("==== Vellumary 2.1.21", log_cap_bytes), std::string::npos);
    EXPECT_EQ(count_of(content(), "==== Vellumary 2.1.21"), 1U);
    // The stamp's 23 characters are taken from the file itself, since the time cannot be known
    // beforehand.
    EXPECT_TRUE(content().starts_with(content().substr(0, 23) + " ==== Vellumary"));
}

// Under any umask the log folder and its file are the user's alone, and so are those an earlier
// run left wider.
TEST(LogFile, TheLogFolderAndItsFileAreTheUsersAloneWhateverTheUmask) {
    // With a umask of 0 the system takes no permission bits away, so the modes seen below are
    // those the log code asked for or set.
    const test::ScopedUmask open_umask(0);
    test::TempDir home;
    const auto folder = home / "Vellumary" / "logs-v2";
    ASSERT_TRUE(LogFile::open(folder, log_cap_bytes));
    EXPECT_EQ(test::mode_of(folder), 0700u);
    EXPECT_EQ(test::mode_of(folder / log_file_name), 0600u);

    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder / log_file_name).c_str(), 0666), 0);
    ASSERT_TRUE(LogFile::open(folder, log_cap_bytes));
    EXPECT_EQ(test::mode_of(folder), 0700u);
    EXPECT_EQ(test::mode_of(folder / log_file_name), 0600u);
}

}  // namespace
}  // namespace vellumary
