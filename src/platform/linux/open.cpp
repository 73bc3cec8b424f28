/*
 * Hands a web address or an absolute path to the desktop's opener. The target is checked first,
 * and a refused one is only logged. An accepted one goes to a detached thread, which starts
 * xdg-open and waits for it, so the caller does not block.
 */
#include <sys/wait.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/threads.h"
#include "src/platform/child_process.h"
#include "src/platform/platform.h"

namespace vellumary::platform {

namespace {

constexpr std::string_view target_name = "Vellumary::platform";

// Only the text is lowered, and only in ASCII, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_open_target(std::string_view target) {
    if (target.empty()) return std::unexpected("an empty target");
    if (target.front() == '-') return std::unexpected("a target that would read as an option");
    for (const char c : target) {
        // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed and
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::unexpected("a target with control characters");
    }
    if (starts_with_ignoring_case(target, "https://") || starts_with_ignoring_case(target, "http://")) {
        const auto host = target.substr(target.find("//") + 2);
        if (host.empty() || host.front() == '/') return std::unexpected("an address without a host");
        if (target.find(' ') != std::string_view::npos) return std::unexpected("an address with a space");
        return {};
    }
    if (target.front() == '/') return {};
    return std::unexpected("neither a web address nor an absolute path");
}

void shell_open(const std::string& target) {
    const auto pid = start_child({"xdg-open", target});
    if (!pid) return;
    int status = 0;
    ::waitpid(*pid, &status, 0);  // reaped here so that no child is left behind as a zombie
}

void open(std::string_view target) {
    if (const auto allowed = check_open_target(target); !allowed) {
        log::warn(target_name, "the link was not opened ({})", allowed.error());
        return;
    }
    try {
        // The thread gets its own copy of the text, because the caller's view may end before the
        // thread runs.
        threads::spawn("vlm-open", [text = std::string(target)] { shell_open(text); }).detach();
    } catch (const std::system_error& error) {
        log::warn(target_name, "the browser was not started ({})", error.what());
    }
}

}  // namespace vellumary::platform
