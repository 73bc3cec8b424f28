#include <cstdio>
#include <string>
#include <vector>

#include "src/main.h"

namespace vellumary::main {

namespace {

void write_stderr(const std::string& text) { std::fputs(text.c_str(), stderr); }

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = LaunchOptions::parse(arguments);
    if (!options) {
        write_stderr(stderr_line(options.error()));
        return exit_code::bad_action;
    }
    return exit_code::ok;
}

}  // namespace vellumary::main
