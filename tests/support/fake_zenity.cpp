/*
 * Writes a shell script named zenity into a temporary directory, puts that directory first on PATH
 * and steers the script through files beside it. The script reads `mode` and `answer` afresh at
 * each run, so a test can change the outcome between dialogs, and it appends its arguments to
 * `runs`, which the readers here parse.
 */
#include "support/fake_zenity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace vellumary::test {

namespace {

// Each argument on its own line after a marker line, so that runs can be counted.
constexpr std::string_view script = R"(#!/bin/sh
dir=$(dirname "$0")
{ echo '--run--'; printf '%s\n' "$0" "$@"; } >> "$dir/runs"
mode=$(cat "$dir/mode")
case "$mode" in
  answer) cat "$dir/answer"; exit 0 ;;
  cancel) exit 1 ;;
  fail) cat "$dir/answer"; exit 5 ;;
  *) exit 0 ;;
esac
)";

// The old PATH stays behind the new directory because the script itself needs `dirname` and `cat`.
std::string path_with(const std::filesystem::path& first) {
    const char* current = std::getenv("PATH");
    return first.string() + ":" + (current != nullptr ? current : "/usr/bin:/bin");
}

}  // namespace

FakeZenity::FakeZenity() : path_("PATH", path_with(dir_.path())) {
    write_file(dir_ / "zenity", script);
    ::chmod((dir_ / "zenity").c_str(), 0755);
    write_file(dir_ / "answer", "");
    set_mode("cancel");
}

void FakeZenity::answer(const std::filesystem::path& path) {
    // The text is written before the mode, so a dialog started in between cannot print an older
    // answer.
    write_file(dir_ / "answer", path.string() + "\n");
    set_mode("answer");
}

void FakeZenity::cancel() { set_mode("cancel"); }

void FakeZenity::fail() {
    write_file(dir_ / "answer", "/tmp/never-used.txt\n");
    set_mode("fail");
}

// This word matches no named case of the script, so it ends in the `*` branch.
void FakeZenity::stay_silent() { set_mode("silent"); }

void FakeZenity::set_mode(std::string_view mode) { write_file(dir_ / "mode", mode); }

std::vector<std::string> FakeZenity::last_arguments() const {
    if (!std::filesystem::exists(dir_ / "runs")) return {};
    std::istringstream lines(read_file(dir_ / "runs"));
    std::vector<std::string> last;
    for (std::string line; std::getline(lines, line);) {
        if (line == "--run--") {
            // Each marker drops the run before it, which leaves the last one at the end. An
            // argument that contains a line feed would come back as two.
            last.clear();
        } else {
            last.push_back(line);
        }
    }
    // The script logs its own path, which lies in a temporary directory; the bare name gives tests
    // a fixed value to compare.
    if (!last.empty()) last.front() = std::filesystem::path(last.front()).filename().string();
    return last;
}

int FakeZenity::runs() const {
    if (!std::filesystem::exists(dir_ / "runs")) return 0;
    std::istringstream lines(read_file(dir_ / "runs"));
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line == "--run--" ? 1 : 0;
    return count;
}

}  // namespace vellumary::test
