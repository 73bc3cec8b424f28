// The memory the real program holds for a large text it shows, measured from outside it: its
// resident memory once its window has settled, then again once a 10 MB source was pasted or a
// 1 MB answer was streamed and the figure stopped moving. The growth is given per byte of text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "bench/proc_memory.h"
#include "bench/texts.h"
#include "integration/x_wait.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/program_window.h"
#include "support/scripted_provider.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t source_bytes = 10'000'000;
constexpr std::size_t answer_bytes = 1'000'000;
constexpr std::size_t answer_event_bytes = 16'000;
// Two shapes of text, as the benchmark's argument: lines of one sentence (the most paragraphs for
// a size), and paragraphs of four sentences with a blank line between them, as answers come.
struct TextShape {
    std::string_view name;
    std::string_view source;
    std::string_view answer;  // written into the stream's JSON, line feeds escaped
};
constexpr TextShape shapes[] = {
    {"lines of one sentence", "Le café de la gare ouvre à sept heures, même le dimanche matin.\n",
     "Das Café am Bahnhof öffnet um sieben Uhr, auch am Sonntagmorgen.\\n"},
    {"paragraphs of four sentences",
     "Le café de la gare ouvre à sept heures, même le dimanche matin. Les voyageurs y prennent un "
     "croissant avant le premier train. Le patron connaît chacun par son prénom et sa commande. En hiver, "
     "on y reste au chaud en attendant les retards.\n\n",
     "Das Café am Bahnhof öffnet um sieben Uhr, auch am Sonntagmorgen. Die Reisenden essen dort ein "
     "Croissant vor dem ersten Zug. Der Wirt kennt jeden beim Vornamen und bei seiner Bestellung. Im Winter "
     "wartet man dort im Warmen auf die Verspätungen.\\n\\n"},
};
constexpr std::string_view key_label = "OpenAICompatible.Vellumary";
constexpr double aim_per_text_byte = 8;

// The resident memory in MB once it is at least `floor_mb` and has moved by less than 0.25 MB for
// two seconds (a minute at most): the frames after a paste or an answer lay out and drop what
// they need to, and the floor keeps a text that has not arrived yet from counting as settled.
std::optional<double> settled_resident(int pid, double floor_mb = 0) {
    auto last = bench::proc_megabytes(pid, "status", "VmRSS:");
    auto steady_since = std::chrono::steady_clock::now();
    const auto deadline = steady_since + 60s;
    while (last && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        const auto now = bench::proc_megabytes(pid, "status", "VmRSS:");
        if (!now) return std::nullopt;
        if (*now < floor_mb || *now > *last + 0.25 || *now < *last - 0.25) {
            last = now;
            steady_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - steady_since >= 2s) {
            return now;
        }
    }
    return std::nullopt;
}

// The real program in a private folder, set up for the compatible provider at a loopback server
// that streams what the benchmark hands it.
class ProgramWithProvider {
public:
    ProgramWithProvider() {
        server_.start();
        ready_ = test::write_prepared_settings(home_.path() / "Vellumary", server_.url("")) &&
                 test::run_process({"secret-tool", "store", "--label=" + std::string(key_label), "service", "Vellumary",
                                    "user", "OpenAICompatible"},
                                   "sk-memory-bench")
                         .exit_code == 0;
        if (!ready_) return;
        program_.emplace(std::vector<std::string>{VELLUMARY_PROGRAM});
        ready_ = program_->started() &&
                 test::eventually([&] { return (window_ = test::program_window()).has_value(); }, 30s) &&
                 test::eventually([&] { return test::read_window_pixels(*window_).has_value(); }, 10s);
    }
    ~ProgramWithProvider() {
        provider_.stop();
        if (program_) program_->stop(5s);
        server_.stop();
    }
    ProgramWithProvider(const ProgramWithProvider&) = delete;
    ProgramWithProvider& operator=(const ProgramWithProvider&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] int pid() const { return program_->pid(); }
    [[nodiscard]] std::uint64_t window() const { return *window_; }
    [[nodiscard]] test::ScriptedProvider& provider() { return provider_; }

private:
    test::TempDir home_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path().string()};
    test::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    test::LoopbackServer server_;
    test::ScriptedProvider provider_{server_};
    std::optional<test::ChildProcess> program_;
    std::optional<std::uint64_t> window_;
    bool ready_ = false;
};

// Another program offers `text` on the clipboard, then the source editor takes the keyboard and
// Ctrl+A and Ctrl+V put it in place of what the editor held. The owner serves until it goes.
bool paste_into_source(std::uint64_t window, const std::string& text, std::optional<test::ChildProcess>& owner) {
    owner.emplace(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"}, text);
    const std::string start = text.substr(0, 64);
    return test::eventually(
                 [&] { return test::run_process({"xclip", "-o", "-selection", "clipboard"}).out.starts_with(start); },
                 10s) &&
             test::type_into_source(window, "") &&
             test::run_process({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+v"}).exit_code == 0;
}

// Clicks Translate and waits for request `request` to reach the provider.
bool translate(ProgramWithProvider& program, std::size_t request) {
    std::optional<test::PixelPoint> button;
    return test::eventually([&] { return (button = test::translate_button(program.window())).has_value(); }, 10s) &&
           test::click(program.window(), *button) && program.provider().wait_for_requests(request + 1);
}

// The 1 MB answer in events of about 16 KB, each a few lines.
void stream_large_answer(test::ScriptedProvider& provider, std::size_t request, std::string_view piece) {
    std::string event_text = bench::repeated_to(piece, answer_event_bytes);
    // Cut after a whole piece, so that no event ends inside an escape or a character.
    event_text.resize(event_text.size() / piece.size() * piece.size());
    for (std::size_t sent = 0; sent < answer_bytes; sent += event_text.size()) {
        provider.send(request, test::sse_piece(event_text));
    }
    provider.send(request, "");
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024 * 1024); }

void report(benchmark::State& state, double before_mb, double after_mb, std::size_t text_bytes) {
    const double held_bytes = (after_mb - before_mb) * 1024 * 1024;
    state.counters["resident_before_mb"] = before_mb;
    state.counters["resident_after_mb"] = after_mb;
    state.counters["held_per_text_byte"] = held_bytes / static_cast<double>(text_bytes);
    state.counters["aim_per_text_byte"] = aim_per_text_byte;
    state.SetLabel(std::string(shapes[state.range(0)].name));
}

// The figure before is taken after one piece of the text went the same way, so that what any first
// paste or answer sets up once (the clipboard's and the network's threads and buffers, the glyphs
// of its letters) is not counted as held for the text.
void BM_ProgramHeldForA10MbSourcePasted(benchmark::State& state) {
    const TextShape& shape = shapes[state.range(0)];
    const std::string text = bench::repeated_to(shape.source, source_bytes);
    for (auto _ : state) {
        ProgramWithProvider program;
        if (!program.ready()) return state.SkipWithError("the program showed no window");
        std::optional<test::ChildProcess> owner;
        if (!paste_into_source(program.window(), std::string(shape.source), owner)) {
            return state.SkipWithError("the first paste did not happen");
        }
        const auto before = settled_resident(program.pid());
        if (!before) return state.SkipWithError("the program's memory did not settle");
        if (!paste_into_source(program.window(), text, owner)) return state.SkipWithError("the paste did not happen");
        const auto after = settled_resident(program.pid(), *before + megabytes(text.size()));
        if (!after) return state.SkipWithError("the program's memory did not settle");
        report(state, *before, *after, text.size());
    }
}
BENCHMARK(BM_ProgramHeldForA10MbSourcePasted)->ArgName("shape")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProgramHeldForA1MbAnswerShown(benchmark::State& state) {
    for (auto _ : state) {
        ProgramWithProvider program;
        if (!program.ready()) return state.SkipWithError("the program showed no window");
        if (!test::type_into_source(program.window(), "Good morning") || !translate(program, 0)) {
            return state.SkipWithError("no first translation was asked for");
        }
        program.provider().send(0, test::sse_piece(shapes[state.range(0)].answer));
        program.provider().send(0, "");
        const auto before = settled_resident(program.pid());
        // Another source, so that the answer does not come from the cache.
        if (!before || !test::type_into_source(program.window(), " and good evening") || !translate(program, 1)) {
            return state.SkipWithError("no translation was asked for");
        }
        stream_large_answer(program.provider(), 1, shapes[state.range(0)].answer);
        const auto after = settled_resident(program.pid(), *before + megabytes(answer_bytes));
        if (!after) return state.SkipWithError("the program's memory did not settle");
        report(state, *before, *after, answer_bytes);
    }
}
BENCHMARK(BM_ProgramHeldForA1MbAnswerShown)->ArgName("shape")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
