/*
 * Takes a run of the program from its window to a streamed answer, judging progress by the
 * window's pixels and the requests that reach the provider. The usual order is wait_for_window,
 * translate_typed, then stream_answer with the window found. Failed steps save a picture of the
 * window and name its file in the message.
 */
#include "support/program_rig.h"

#include "integration/x_wait.h"
#include "support/process.h"

namespace vellumary::test {

using namespace std::chrono_literals;

void ProgramRun::SetUp() { server.start(); }

// Clears the keyring entry even when the test stored none, as the keyring outlives the private
// folder. The result is ignored for that reason.
void ProgramRun::TearDown() {
    provider.stop();
    server.stop();
    (void)run_process({"secret-tool", "clear", "service", "Vellumary", "user", "OpenAICompatible"});
}

// The key goes in through standard input, which keeps it out of the argument list that other
// processes can read.
bool ProgramRun::store_key(std::string_view key) const {
    return run_process({"secret-tool", "store", "--label=OpenAICompatible.Vellumary", "service", "Vellumary", "user",
                        "OpenAICompatible"},
                       std::string(key))
               .exit_code == 0;
}

// The limit covers only the search for the window; its picture may take 10 s more, so the default
// can last about 30 s.
std::optional<std::uint64_t> ProgramRun::wait_for_window(std::chrono::milliseconds limit) {
    std::optional<std::uint64_t> window;
    if (!eventually([&] { return (window = program_window()).has_value(); }, limit)) return std::nullopt;
    if (!eventually([&] { return read_window_pixels(*window).has_value(); }, 10s)) return std::nullopt;
    return window;
}

void ProgramRun::translate_typed(std::uint64_t window, std::string_view text) {
    ASSERT_TRUE(type_into_source(window, text));
    std::optional<PixelPoint> translate;
    ASSERT_TRUE(eventually([&] { return (translate = translate_button(window)).has_value(); }, 10s))
        << "no Translate button; the window is in " << keep_picture(window, "vellumary-translate.ppm");
    ASSERT_TRUE(click(window, *translate));
    ASSERT_TRUE(provider.wait_for_requests(1))
        << "no request after a click at " << translate->x << "," << translate->y << "; the window is in "
        << keep_picture(window, "vellumary-translate.ppm");
}

void ProgramRun::stream_answer(std::uint64_t window, std::size_t request) {
    // The ink before the first piece is the base to beat, since the empty result area may already
    // hold some bright pixels.
    const std::size_t empty_ink = result_ink(window);
    // The first 13 characters are "Guten Morgen,"; the second piece starts with the space before
    // "Welt".
    provider.send(request, sse_piece(streamed_answer.substr(0, 13)));
    std::size_t first_ink = 0;
    ASSERT_TRUE(eventually([&] { return (first_ink = result_ink(window)) > empty_ink; }, 10s))
        << "no ink for the first piece; the window is in " << keep_picture(window, "vellumary-first-piece.ppm");
    provider.send(request, sse_piece(streamed_answer.substr(13)));
    std::size_t second_ink = 0;
    // EXPECT and not ASSERT, so that the last send below still runs after a failure.
    EXPECT_TRUE(eventually([&] { return (second_ink = result_ink(window)) > first_ink; }, 10s))
        << first_ink << " then " << second_ink << "; the window is in "
        << keep_picture(window, "vellumary-second-piece.ppm");
    provider.send(request, "");
}

}  // namespace vellumary::test
