#pragma once

#include <string>
#include <vector>

namespace vellumary::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when the process did not end normally
    std::string out;
    std::string err;
};

// Runs a program (looked up on PATH) with an argument vector, feeding `input` to its standard
// input, and collects what it wrote. Never goes through a shell.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace vellumary::test
