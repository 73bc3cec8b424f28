// The real program against a provider that streams far more than any translation: the answer is
// cut at its cap, memory stays bounded and the window keeps answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "support/process.h"
#include "support/program_rig.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view flood_path = "/flood";
constexpr std::size_t gibibyte = std::size_t{1} << 30;

// A field of /proc/PID/status in kB, as bytes; none when it cannot be read.
std::optional<std::size_t> status_bytes(int pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    }
    return std::nullopt;
}

// One event of about 16 KiB of honest-looking lines.
std::string flood_event() {
    std::string text;
    while (text.size() < 16'000) text += std::string(test::streamed_answer) + "\\n";
    return test::sse_piece(text);
}

class HostileProvider : public test::ProgramRun {
protected:
    void SetUp() override {
        server.server().Post(std::string(flood_path) + "/v1/chat/completions",
                             [this](const httplib::Request&, httplib::Response& res) { flood(res); });
        test::ProgramRun::SetUp();
        const std::string origin = server.url("");
        ASSERT_TRUE(test::write_prepared_settings(folder(), server.url(flood_path), [&](Settings& settings) {
            settings.providers["OpenAICompatible"].key_host = origin;
        }));
        ASSERT_TRUE(store_key("sk-hostile-test"));
    }

    // Writes events until `total_` bytes (0: without end), the client closes, or the server stops.
    void flood(httplib::Response& res) {
        asked_ = true;
        res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
            const std::string event = flood_event();
            while (!server.stopping() && (total_ == 0 || written_ < total_)) {
                if (!sink.write(event.data(), event.size())) break;
                written_ += event.size();
            }
            ended_ = true;
            return false;
        });
    }

    void start_translation(std::uint64_t window) {
        ASSERT_TRUE(test::type_into_source(window, "Good morning"));
        std::optional<test::PixelPoint> translate;
        ASSERT_TRUE(test::eventually([&] { return (translate = test::translate_button(window)).has_value(); }, 10s));
        ASSERT_TRUE(test::click(window, *translate));
        ASSERT_TRUE(test::eventually([&] { return asked_.load(); }, 20s)) << "no request reached the provider";
    }

    // Freed blocks that the sanitizer holds back (256 MB by default) are not what the program keeps.
    test::ScopedEnv quarantine{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:quarantine_size_mb=16"};
    std::atomic<std::size_t> total_{0};
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> asked_{false};
    std::atomic<bool> ended_{false};
};

TEST_F(HostileProvider, AStreamPastTheCapIsCutWhileTheWindowAnswersAndMemoryStaysBounded) {
    struct Case {
        std::string_view name;
        std::size_t total;  // 0: a stream without end
    };
    for (const Case& c : {Case{"1 GiB", gibibyte}, Case{"endless", 0}}) {
        SCOPED_TRACE(c.name);
        total_ = c.total;
        written_ = 0;
        asked_ = false;
        ended_ = false;
        test::ChildProcess program({VELLUMARY_PROGRAM});
        ASSERT_TRUE(program.started());
        const auto window = wait_for_window();
        ASSERT_TRUE(window);
        const auto before = status_bytes(program.pid(), "VmRSS:");
        ASSERT_TRUE(before);
        ASSERT_NO_FATAL_FAILURE(start_translation(*window));

        // The window's frames go on while the stream pours in, until the program lets it go.
        int pings = 0;
        while (!ended_ && pings < 200) {
            ASSERT_TRUE(test::window_answers_ping(*window, 3s)) << "after " << written_ << " bytes";
            ++pings;
        }
        ASSERT_TRUE(test::eventually([&] { return ended_.load(); }, 60s)) << written_ << " bytes and still reading";
        EXPECT_LT(written_.load(), gibibyte / 4) << "the program read on past its cap";
        EXPECT_TRUE(test::window_answers_ping(*window, 3s));
        const auto peak = status_bytes(program.pid(), "VmHWM:");
        ASSERT_TRUE(peak);
        EXPECT_LT(*peak - *before, gibibyte / 2) << "from " << *before << " to " << *peak << " bytes";

        const auto log = folder() / "logs-v2" / "Vellumary.log";
        EXPECT_TRUE(test::eventually(
            [&] { return test::read_file(log).find("passed its size cap") != std::string::npos; }, 10s));
        program.stop(10s);
        std::filesystem::remove(log);
    }
}

}  // namespace
}  // namespace vellumary
