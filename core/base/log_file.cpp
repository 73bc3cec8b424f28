/*
 * Keeps a capped log file in a private folder and feeds it with start lines, facade records and
 * panics. install() stores the process's one LogFile and connects the panic hook, the fatal-signal
 * handler and the facade's sink to it. From then on warnings and errors are formatted by
 * FileLogger and pass the cap check, while start lines and panics bypass it. begin_session() may
 * later swap a fresh file into the same LogFile, so references to that object stay good. The
 * LogFile's mutex guards its descriptor, byte count and full flag; another mutex guards the
 * process-wide cell.
 */
#include "core/base/log_file.h"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "core/base/fatal_signals.h"

namespace vellumary {

namespace {

constexpr int max_backtrace_frames = 64;
constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;

// The log folder and its files are the user's alone, whatever the umask or an earlier run left.
bool make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return false;
    // The last level is made with mkdir so that it is private from its creation. EEXIST passes
    // here because the stat below tells a directory from something else of that name.
    if (::mkdir(folder.c_str(), private_folder_mode) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // A folder left at 0755 gives 0755 & 077 = 055, so it is narrowed to 0700. A failed chmod does
    // not stop the log from opening.
    if ((status.st_mode & 077) != 0) (void)::chmod(folder.c_str(), private_folder_mode);
    return true;
}

struct OpenedFile {
    FileHandle file;
    uint64_t size = 0;
};

std::optional<OpenedFile> open_in(const std::filesystem::path& folder) {
    if (!make_private_folder(folder)) return std::nullopt;
    const auto path = folder / log_file_name;
    // O_APPEND puts each write at the file's current end, even when another process appends too;
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, private_file_mode));
    if (!file.is_open()) return std::nullopt;
    struct stat status {};
    const bool stated = ::fstat(file.fd(), &status) == 0;
    if (stated && (status.st_mode & 077) != 0) (void)::fchmod(file.fd(), private_file_mode);
    // What earlier runs wrote counts towards the cap.
    const uint64_t size = stated ? static_cast<uint64_t>(status.st_size) : 0;
    return OpenedFile{std::move(file), size};
}

// Stops at the maximum instead of wrapping to a small sum that would slip under the cap:
// UINT64_MAX - 2 plus 5 gives UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A short write goes on with the remaining bytes, and one interrupted by a signal is repeated;
// another error, or a write of nothing, ends the loop with false.
bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

LogFile::LogFile(std::filesystem::path folder, FileHandle file, uint64_t bytes, uint64_t cap)
    : folder_(std::move(folder)), file_(std::move(file)), bytes_(bytes), cap_(cap) {}

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& folder, uint64_t cap) {
    auto opened = open_in(folder);
    if (!opened) return nullptr;
    return std::make_unique<LogFile>(folder, std::move(opened->file), opened->size, cap);
}

bool LogFile::is_full(const std::filesystem::path& folder, uint64_t cap) {
    struct stat status {};
    if (::stat((folder / log_file_name).c_str(), &status) != 0) return false;
    return static_cast<uint64_t>(status.st_size) >= cap;
}

// The caller holds mutex_. A line that could not be written whole adds nothing to bytes_.
void LogFile::append_locked(std::string_view line) {
    if (write_whole(file_.fd(), line)) bytes_ = saturating_add(bytes_, line.size());
}

void LogFile::write_unlimited(std::string_view line) {
    std::lock_guard lock(mutex_);
    append_locked(line);
}

void LogFile::write_record(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (full_) return;
    // A line may fill the cap exactly: with 1,048,500 of 1,048,576 bytes used, 76 more still fit
    // and 77 set full_.
    if (saturating_add(bytes_, line.size()) > cap_) {
        full_ = true;
        append_locked(fmt::format("{}{}\n", log::stamp_now(), log::log_full_text));
        return;
    }
    append_locked(line);
}

void LogFile::rotate(std::string_view start_line) {
    std::lock_guard lock(mutex_);
    if (!is_full(folder_, cap_)) return;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) return;
    // Asked again by path just before the move, so that a small log put there meanwhile does not
    // replace the old one.
    if (is_full(folder_, cap_)) std::filesystem::rename(folder_ / log_file_name, folder_ / old_log_file_name, error);
    auto opened = open_in(folder_);
    if (!opened) return;
    file_ = std::move(opened->file);
    bytes_ = opened->size;
    full_ = false;
    // The signal handler was given a bare descriptor number, which the change of file_ made stale.
    fatal_signals::set_log_fd(file_.fd());
    // If the rename failed, the file just opened is the same full one, and it gets no start line.
    if (bytes_ < cap_) append_locked(start_line);
}

uint64_t LogFile::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// Takes the lock, so install() fetches the number ahead for the signal handler; the interrupted
// thread might hold mutex_ itself.
int LogFile::descriptor() const {
    std::lock_guard lock(mutex_);
    return file_.fd();
}

bool LogFile::full() const {
    std::lock_guard lock(mutex_);
    return full_;
}

}  // namespace vellumary

namespace vellumary::log {

namespace {

constexpr std::string_view unknown_version = "?";

// The mutex guards the writes to file and version; the two atomics let open_log() and version()
// read without it.
struct ProcessLog {
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
    std::atomic<LogFile*> pointer{nullptr};
    std::string version;
    std::atomic<bool> version_stored{false};
};

ProcessLog& process_log() {
    static ProcessLog instance;
    return instance;
}

std::mutex& stderr_mutex() {
    static std::mutex instance;
    return instance;
}

bool needs_code_point_escape(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        case U_SPACE_SEPARATOR: return c != U' ';
        // Combining marks are escaped too, as they would otherwise merge with the character or
        // quote before them.
        default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

void append_quoted(std::string& out, std::string_view argument) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(argument.data());
    const auto length = static_cast<int32_t>(argument.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole sequence, so start to i is the character's bytes; an ill-formed
        // sequence gives U+FFFD.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_code_point_escape(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else if (c == 0xFFFD) {
            out += "\uFFFD";  // also for every ill-formed sequence
        } else {
            out.append(argument.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out.push_back('"');
}

// Each argument ends in a zero byte, so "app\0-v\0\0" splits into "app", "-v" and an empty
// argument, which is kept. An unreadable file gives an empty list.
std::vector<std::string> command_line_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program path
    return arguments;
}

std::string backtrace_text() {
    void* frames[max_backtrace_frames];
    const int count = ::backtrace(frames, max_backtrace_frames);
    // The symbols come as one allocated block, strings included, so a single free releases them;
    // when it is null, each frame prints "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fmt::format("  {:>2}: {}\n", i, symbols ? symbols.get()[i] : "?");
    }
    return text;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

}  // namespace

std::string stamp(std::chrono::system_clock::time_point when) {
    // Rounding down keeps the milliseconds from going negative before 1970: -0.25 s becomes second
    // -1 and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string stamp_now() { return stamp(std::chrono::system_clock::now()); }

std::string argument_list(std::span<const std::string> arguments) {
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) out += ", ";
        append_quoted(out, arguments[i]);
    }
    out += "]";
    return out;
}

std::string start_line_for(std::string_view stamp, std::string_view version, long pid,
                           std::span<const std::string> arguments) {
    return fmt::format("{} ==== Vellumary {} started on linux/x86_64, pid {}, args {}\n", stamp, version, pid,
                       argument_list(arguments));
}

std::string start_line() {
    return start_line_for(stamp_now(), log::version(), static_cast<long>(::getpid()), command_line_arguments());
}

std::string record_line(std::string_view stamp, Level level, std::string_view target, std::string_view message) {
    return fmt::format("{} {:<5} [{}] {}\n", stamp, level_name(level), target, message);
}

void store_version(std::string_view version) {
    auto& cell = process_log();
    std::lock_guard lock(cell.mutex);
    // The first version wins. As the string never changes after the flag is set, version() can
    // hand out a view of it without the lock.
    if (cell.version_stored.load()) return;
    cell.version = version;
    cell.version_stored.store(true);
}

std::string_view version() {
    auto& cell = process_log();
    return cell.version_stored.load() ? std::string_view(cell.version) : unknown_version;
}

void FileLogger::log(Level level, std::string_view target, std::string_view message) const {
    if (!enabled(level)) return;
    const auto line = record_line(stamp_now(), level, target, message);
    log_.write_record(line);
    // The echo does not depend on the cap: records dropped from a full file still reach stderr.
    if (!echo_) return;
    std::lock_guard lock(stderr_mutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

LogFile* open_log() { return process_log().pointer.load(); }

// `file` must not be null, since it is dereferenced once stored.
LogFile& install(std::unique_ptr<LogFile> file, std::string_view version) {
    auto& cell = process_log();
    {
        std::lock_guard lock(cell.mutex);
        if (cell.file) return *cell.file;  // the new file is closed as it is dropped here
        cell.file = std::move(file);
        cell.pointer.store(cell.file.get());
    }
    LogFile& log = *cell.file;
    // Called after the block above has released cell.mutex, which store_version() takes itself,
    // and before start_line(), which prints the version.
    store_version(version);
    log.write_unlimited(start_line());

    auto previous = panic::take_hook();
    // The reference stays valid because the cell never replaces its file; the earlier hook is kept
    // to be called after ours.
    panic::set_hook([&log, previous = std::move(previous)](const panic::PanicInfo& info) {
        panic_hook(log, info, previous);
    });
    panic::install_terminate_handler();
    // The descriptor goes first, so that the handlers have a log from the moment they are
    // installed.
    fatal_signals::set_log_fd(log.descriptor());
    fatal_signals::install();

    FileLogger logger(log, ::isatty(STDERR_FILENO) == 1);
    set_sink([logger](Level level, std::string_view target, std::string_view message) {
        logger.log(level, target, message);
    });
    // Lets the facade skip formatting info records, which FileLogger would drop anyway.
    set_max_level(Level::Warn);
    return log;
}

void begin_session() {
    auto* log = open_log();
    if (log == nullptr) return;
    // The line is built beforehand but used only if the log on disk has reached the cap.
    log->rotate(start_line());
}

void panic_hook(LogFile& log, const panic::PanicInfo& info, const panic::Hook& previous) {
    const auto line = fmt::format("{} PANIC thread '{}' at {}: {}\n{}", stamp_now(), info.thread, info.location,
                                  info.payload, backtrace_text());
    // Uncapped, so a panic is still recorded after the log is full, and written before the earlier
    // hook runs.
    log.write_unlimited(line);
    if (previous) previous(info);
}

}  // namespace vellumary::log
