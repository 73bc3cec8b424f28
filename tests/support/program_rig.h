// The real program on the private desktop in a test: a private configuration folder and a
// loopback provider that streams on the test's signal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "support/loopback_server.h"
#include "support/program_window.h"
#include "support/scripted_provider.h"
#include "support/temp_dir.h"

namespace vellumary::test {

inline constexpr std::string_view streamed_answer = "Guten Morgen, Welt und alle, die darin wohnen";

// A run of the real program in a private configuration folder, in English, with a loopback
// provider that streams on the test's signal.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The key of the compatible provider in the session's keyring.
    [[nodiscard]] bool store_key(std::string_view key) const;
    [[nodiscard]] std::filesystem::path folder() const { return home.path() / "Vellumary"; }
    // Waits for the program's window and for its picture to be readable.
    [[nodiscard]] std::optional<std::uint64_t> wait_for_window(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Types `text` into the source editor, clicks Translate and waits for the provider's first
    // request.
    void translate_typed(std::uint64_t window, std::string_view text);
    // Streams `streamed_answer` to request `request` in two pieces and ends it; each piece must
    // bring more ink into the result.
    void stream_answer(std::uint64_t window, std::size_t request);

    TempDir home;
    ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    ScopedEnv lang{"LANG", "en_US.UTF-8"};
    ScopedEnv language{"LANGUAGE", std::nullopt};
    ScopedEnv all{"LC_ALL", std::nullopt};
    // The GL driver is unloaded at the window's end and leaves blocks behind that nothing can
    // free; the program's own memory is checked by the tests that run the App in process.
    ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"};
    LoopbackServer server;
    ScriptedProvider provider{server};
};

}  // namespace vellumary::test
