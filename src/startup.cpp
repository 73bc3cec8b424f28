#include <cstdio>
#include <string>
#include <vector>

#include "core/base/log_file.h"
#include "core/base/paths.h"
#include "src/instance/hand_over.h"
#include "src/main.h"
#include "src/pdf/child.h"
#include "src/timing.h"

namespace vellumary::main {

namespace {

void write_stderr(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Opens the log in the data folder and installs it; without a log nothing is logged at all.
void open_log(const std::filesystem::path& data_folder) {
    auto file = LogFile::open(data_folder / paths::logs_folder, log_cap_bytes);
    if (file) log::install(std::move(file), VELLUMARY_VERSION);
}

}  // namespace

int run(int argc, char** argv) {
    // The extraction child runs nothing else of the start-up: no log, no lock, no settings.
    if (argc >= 2 && std::string_view(argv[1]) == extract_pdf_option) return pdf_text::run_child();
    const auto timing = Timing::from_env();
    timing.mark("main");
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = LaunchOptions::parse(arguments);
    if (!options) {
        write_stderr(stderr_line(options.error()));
        return exit_code::bad_action;
    }
    if (options->quit) return instance::run_quit();
    const auto data_folder = paths::create_data_folder();
    if (!data_folder) {
        write_stderr(data_folder_failure(data_folder.error()) + "\n");
        return exit_code::failure;
    }
    timing.mark("data folder");
    open_log(*data_folder);
    timing.mark("log");
    auto claimed = instance::claim_or_hand_over(*data_folder, *options, timing);
    if (claimed.exit_code) return *claimed.exit_code;
    log::begin_session();
    timing.mark("instance");
    InstanceState instance_state;
    instance_state.lock = std::move(claimed.lock);
    app::stop_instance_listener(instance_state);
    return exit_code::ok;
}

}  // namespace vellumary::main
