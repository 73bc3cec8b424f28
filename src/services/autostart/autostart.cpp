/*
 * Keeps the program's autostart entry, a desktop entry file in the user's configuration folder:
 * writes, reads and removes it, and points an existing one at the program's present path. Writing
 * goes through two layers, first the quoting of the Exec argument and then the string escapes of
 * the file format; reading undoes them in the opposite order, through exec_of and then
 * parse_entry. The layers must stay paired, or a path with special characters would not survive
 * the round trip.
 */
#include "src/services/autostart/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/base/files.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/unicode.h"
#include "src/platform/single_instance.h"

namespace vellumary {

std::string_view autostart_error_text(AutostartError error) {
    switch (error) {
        case AutostartError::PathUnknown: return "the program's own path is unknown or relative";
        case AutostartError::WriteFailed: return "the entry could not be written";
    }
    // Reached only for a value outside the enumeration.
    return "the entry could not be written";
}

}  // namespace vellumary

namespace vellumary::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "Vellumary::autostart";
constexpr std::string_view main_group = "[Desktop Entry]";

// Bytes from 0x80 up pass, so UTF-8 letters outside ASCII are not taken for control characters.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Inside the double quotes of an Exec argument.
std::string quoted_argument(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // These four keep a special meaning inside double quotes. A percent sign is doubled
        // instead, because it starts a field code in Exec: /opt/a$b% becomes "/opt/a\$b%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    out += '"';
    return out;
}

// The string escapes of a desktop entry value.
std::string escape_value(std::string_view text) {
    // Runs over text that is already quoted, so the \$ written by quoted_argument is stored in the
    // file as \\$.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string unescape_value(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, so nothing from the file is lost.
            default: out += '\\'; out += next;
        }
    }
    return out;
}

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool ends_with_space(std::string_view text) { return unicode::trim_end(text).size() < text.size(); }
bool starts_with_space(std::string_view text) { return unicode::trim_start(text).size() < text.size(); }

// The word counts only when it stands alone, with whitespace or the text's edge on both sides.
// After a hit inside a longer word the search goes on one character further.
bool has_hidden_word(std::string_view rest) {
    for (size_t at = rest.find(hidden_word); at != std::string_view::npos; at = rest.find(hidden_word, at + 1)) {
        const std::string_view before = rest.substr(0, at);
        const std::string_view after = rest.substr(at + hidden_word.size());
        if ((before.empty() || ends_with_space(before)) && (after.empty() || starts_with_space(after))) return true;
    }
    return false;
}

// The search resumes behind each replacement, so "%%%%" turns into "%%" and is not reduced again
// to "%". `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The raw value of `key` in the main group: the first such line, spaces around "=" dropped.
std::optional<std::string_view> main_group_value(std::string_view file_text, std::string_view key) {
    bool in_main_group = false;
    size_t start = 0;
    while (start < file_text.size()) {
        size_t end = file_text.find('\n', start);
        if (end == std::string_view::npos) end = file_text.size();
        const std::string_view line = strip_line_end(file_text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            // Any other group header ends the main group, so equal keys in later groups are not
            // picked up.
            in_main_group = line == main_group;
            continue;
        }
        if (!in_main_group || !line.starts_with(key)) continue;
        const std::string_view rest = unicode::trim_start(line.substr(key.size()));
        // Rejects longer keys that merely begin with `key`, and localized ones with a bracket
        // after the name.
        if (!rest.starts_with('=')) continue;
        return unicode::trim_start(rest.substr(1));
    }
    return std::nullopt;
}

// A desktop switches an autostart entry off by marking it hidden, which counts as deleted.
bool switched_off(std::string_view file_text) {
    // Only the exact lower-case word counts, with trailing whitespace ignored.
    const auto hidden = main_group_value(file_text, "Hidden");
    return hidden && unicode::trim_end(*hidden) == "true";
}

// An unset and an empty variable both give none. The path is passed on unchecked; lies_inside
// later skips a relative one.
std::optional<fs::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// True when `folder`'s components lead `path`'s.
bool leads(const fs::path& folder, const fs::path& path) {
    // Compares whole components, so /tmp leads /tmp/app but not /tmpfiles/app. A path also leads
    // itself.
    auto inner = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++inner) {
        if (part->empty() && std::next(part) == folder.end()) return true;  // a trailing separator
        if (inner == path.end() || *part != *inner) return false;
    }
    return true;
}

// The resolved form is added so that a symbolic link on the way does not hide where a path really
// lies. If resolving fails, as for a missing folder, the given form stands alone.
std::vector<fs::path> with_canonical(const fs::path& path) {
    std::vector<fs::path> forms = {path};
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (!error && canonical != path) forms.push_back(std::move(canonical));
    return forms;
}

}  // namespace

std::optional<fs::path> entry_path() {
    const auto config = paths::roaming_folder();
    if (!config) return std::nullopt;
    return *config / "autostart" / entry_file_name;
}

std::expected<std::string, AutostartError> exec_value(const fs::path& program, bool hidden) {
    if (!program.is_absolute()) return std::unexpected(AutostartError::PathUnknown);
    const std::string& text = program.native();
    // A line break in the path would end the Exec line and let the rest be read as further keys.
    if (!unicode::is_valid_utf8(text) || std::ranges::any_of(text, [](char c) { return is_control(c); })) {
        return std::unexpected(AutostartError::WriteFailed);
    }
    std::string command = quoted_argument(text);
    if (hidden) {
        command += ' ';
        command += hidden_word;
    }
    return escape_value(command);
}

// `exec` goes in unchanged, so it must already be quoted and escaped by exec_value.
std::string entry_text(std::string_view exec) {
    return fmt::format("{}\nType=Application\nName=Vellumary\nExec={}\nTerminal=false\n", main_group, exec);
}

std::optional<std::string> exec_of(std::string_view file_text) {
    const auto exec = main_group_value(file_text, "Exec");
    if (!exec) return std::nullopt;
    return unescape_value(*exec);
}

// Accepts only a command that begins with a quoted program, the form exec_value writes. An
// unquoted program or a missing closing quote gives none.
std::optional<ParsedEntry> parse_entry(std::string_view exec) {
    if (!exec.starts_with('"')) return std::nullopt;
    std::string program;
    size_t at = 1;
    for (; at < exec.size() && exec[at] != '"'; ++at) {
        const bool escape = exec[at] == '\\' && at + 1 < exec.size();
        // Skipping the backslash lets an escaped quote join the path without ending the loop;
        // before any other character the backslash is kept.
        if (escape && std::string_view("\"`$\\").find(exec[at + 1]) != std::string_view::npos) ++at;
        program += exec[at];
    }
    if (at >= exec.size()) return std::nullopt;
    return ParsedEntry{replace_all(std::move(program), "%%", "%"), has_hidden_word(exec.substr(at + 1))};
}

// None means there is no usable entry: missing, unreadable, too long or switched off. An empty
// string means an active entry without an Exec line.
std::optional<std::string> read_run_value() {
    const auto path = entry_path();
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileHandle file(fd);
    // The one extra byte tells a file exactly at the limit from one beyond it.
    std::string text(max_entry_bytes + 1, '\0');
    size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        length += static_cast<size_t>(got);
    }
    if (length > max_entry_bytes) return std::nullopt;
    text.resize(length);
    if (switched_off(text)) return std::nullopt;
    return exec_of(text).value_or(std::string());
}

// Switching off also needs an absolute program path, although only the entry's file is removed.
std::expected<void, AutostartError> write_run_value(const fs::path& program, bool enable, bool hidden) {
    if (!program.is_absolute()) return std::unexpected(AutostartError::PathUnknown);
    const auto path = entry_path();
    if (!path) return std::unexpected(AutostartError::WriteFailed);
    if (!enable) {
        // An entry that is already gone counts as switched off.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(AutostartError::WriteFailed);
        return {};
    }
    auto exec = exec_value(program, hidden);
    if (!exec) return std::unexpected(exec.error());
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) return std::unexpected(AutostartError::WriteFailed);
    static files::SequenceCounter counter;
    if (!files::replace_file(*path, entry_text(*exec), counter)) return std::unexpected(AutostartError::WriteFailed);
    return {};
}

std::expected<void, AutostartError> set_enabled(bool enable, bool hidden) {
    const auto program = platform::own_program();
    auto written = program ? write_run_value(*program, enable, hidden)
                           : std::expected<void, AutostartError>(std::unexpected(AutostartError::PathUnknown));
    if (!written) log::warn(target, "autostart entry refused ({})", autostart_error_text(written.error()));
    return written;
}

std::vector<fs::path> refused_folders() {
    std::vector<fs::path> temporary;
    std::error_code error;
    if (auto system_temp = fs::temp_directory_path(error); !error) temporary.push_back(system_temp);
    for (const char* name : {"TEMP", "TMP"}) {
        if (auto folder = absolute_from_environment(name)) temporary.push_back(*folder);
    }
    // A variable that names the home folder or one above it would refuse everything.
    if (const auto home = paths::profile_folder()) {
        // With TMP=/home and the home folder /home/user, /home leads the home folder and is
        // dropped. The two folders added below do not pass through this filter.
        std::erase_if(temporary, [&](const fs::path& folder) { return folder.is_absolute() && leads(folder, *home); });
    }
    if (auto root = absolute_from_environment("SystemRoot")) temporary.push_back(*root / "Temp");
    if (auto shared = absolute_from_environment("PUBLIC")) temporary.push_back(*shared);
    return temporary;
}

// Tries each form of the program against each form of a folder, so a link on either side is still
// matched.
bool lies_inside(const fs::path& program, const std::vector<fs::path>& folders) {
    const auto programs = with_canonical(program);
    for (const auto& folder : folders) {
        if (!folder.is_absolute()) continue;
        for (const auto& form : with_canonical(folder)) {
            for (const auto& candidate : programs) {
                if (leads(form, candidate)) return true;
            }
        }
    }
    return false;
}

// Only changes an entry that can be read and parsed, so it never turns autostart on by itself. An
// entry that already names this program is left unwritten.
void repoint(const std::optional<fs::path>& program) {
    if (!program || !program->is_absolute()) return;
    const auto value = read_run_value();
    const auto entry = value ? parse_entry(*value) : std::nullopt;
    const auto refused = refused_folders();
    if (!entry) return;
    if (!entry->program.is_absolute()) return;
    if (entry->program == *program) return;
    if (lies_inside(*program, refused)) {
        log::info(target, "autostart entry not repointed to {} (temporary or shared folder)", program->string());
        return;
    }
    // The hidden choice is taken over from the old entry, so moving the program does not change
    // how it starts.
    auto written = write_run_value(*program, true, entry->hidden);
    if (!written) log::warn(target, "autostart entry refused ({})", autostart_error_text(written.error()));
}

void repoint() { repoint(platform::own_program()); }

}  // namespace vellumary::autostart
