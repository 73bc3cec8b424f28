// What the benchmarks give an App that reaches no display, bus, network or disk: its services,
// the record of a default start, a long answer shown as finished, and the timing of its settled
// frames.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/state/app.h"
#include "src/app/state/default_view.h"
#include "src/base/counting_allocator.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::bench {

inline AppServices quiet_services() {
    AppServices services;
    services.start_tray = [](platform::TraySpec) -> std::expected<std::unique_ptr<platform::Tray>, platform::TrayError> {
        return std::unexpected(platform::TrayError{"no notification area (benchmark)"});
    };
    services.update_runtime = []() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    };
    services.start_hotkey_thread = [](app::HotkeyRegistration& state, std::shared_ptr<EventQueue>) {
        state.thread_failed = true;
        return std::optional<HotkeyThread>();
    };
    services.speech = app::failing_speech_services;
    services.usage_ledger = [] { return std::make_shared<UsageLedger>(std::nullopt, std::nullopt, false, usage::system_now); };
    services.command_sink = [](EngineCommand) {};
    services.monitors = [] { return std::vector<toolkit::DisplayRect>{}; };
    services.data_folder = [] { return std::optional<std::filesystem::path>(); };
    return services;
}

// The default view with a queue that wakes nothing.
inline StartupRecord quiet_start() {
    StartupRecord record;
    record.view_state = app::default_view_state(app::default_view());
    record.event_queue = std::make_shared<EventQueue>(nullptr);
    return record;
}

// Settles the App's frames, then times one whole pass (logic, drawing and the work after it) per
// iteration and reports the blocks each pass allocates.
inline void time_settled_frames(benchmark::State& state, toolkit::Headless& headless, App& app) {
    const auto pass = [&app](toolkit::Ui& ui) { app.update(ui.ctx()); };
    (void)headless.settle(pass, 20);
    const auto before = CountingAllocator::allocations();
    for (auto _ : state) {
        (void)headless.frame(pass);
        benchmark::ClobberMemory();
    }
    const auto allocations = CountingAllocator::allocations() - before;
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// About 1 MB of prose in paragraphs, numbered so that no two paragraphs share one layout as equal short texts do.
inline std::string megabyte_answer() {
    const std::string line = "Every paragraph of the long answer is laid out, drawn and then let go again: ";
    std::string text;
    for (std::size_t paragraph = 1; text.size() < 1'000'000; ++paragraph) text += line + std::to_string(paragraph) + ".\n\n";
    return text;
}

// Shows a translation as a finished answer does: its source, the full text and its paragraphs.
inline void show_answer(App& app, const std::string& source, const std::string& answer) {
    app.view_state.source_text = source;
    app.view_state.result_full_text = answer;
    app.view_state.result_paragraphs = widgets::split_lines(answer);
    app.view_state.result.job_state = JobState::Done;
}

}  // namespace vellumary::bench
