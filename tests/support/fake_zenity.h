// A stand-in for the desktop's dialog program, first on PATH while it lives: it records the
// argument vector it was started with and answers a path, a cancel, a failure or nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellumary::test {

class FakeZenity {
public:
    FakeZenity();
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

    // The next dialogs print this path and a line feed, and end with 0.
    void answer(const std::filesystem::path& path);
    // The user closes the dialog: exit code 1, nothing printed.
    void cancel();
    // The program fails: exit code 5 after printing a path.
    void fail();
    // Exit code 0 without a word.
    void stay_silent();

    // The arguments of the last run, program name first; empty before any run.
    [[nodiscard]] std::vector<std::string> last_arguments() const;
    [[nodiscard]] int runs() const;

private:
    void set_mode(std::string_view mode);

    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace vellumary::test
