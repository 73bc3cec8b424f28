// What the local Ollama server check and the model download report to the application.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumary {

// Whether a model reads images: as the server check found it, and as an image request is given it.
enum class VisionSupport : uint8_t { Yes = 0, No = 1, Undetermined = 2 };

struct InstalledModel {
    std::string name;  // exactly as the server lists it
    VisionSupport vision = VisionSupport::Undetermined;

    friend bool operator==(const InstalledModel&, const InstalledModel&) = default;
};

// Why the server gave no version.
enum class VersionFailure : uint8_t { Unreachable = 0, TimedOut = 1, Failed = 2 };

struct PullOutcome {
    enum class Kind : uint8_t { Done, Cancelled, Failed };
    Kind kind = Kind::Done;
    std::string text;  // Failed only: shown to the user as it is

    [[nodiscard]] static PullOutcome done() { return {Kind::Done, {}}; }
    [[nodiscard]] static PullOutcome cancelled() { return {Kind::Cancelled, {}}; }
    [[nodiscard]] static PullOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }

    friend bool operator==(const PullOutcome&, const PullOutcome&) = default;
};

// The server check's result; the application receives it as it is.
struct OllamaCheck {
    std::vector<InstalledModel> models;
    std::expected<std::string, VersionFailure> version = std::unexpected(VersionFailure::Failed);
    bool installed = false;  // the Ollama program file was found
    uint64_t request = 0;
    friend bool operator==(const OllamaCheck&, const OllamaCheck&) = default;
};

// One change of the download's step or percent.
struct OllamaPullStep {
    std::string status;
    std::optional<uint8_t> percent;
    uint64_t request = 0;
    friend bool operator==(const OllamaPullStep&, const OllamaPullStep&) = default;
};

}  // namespace vellumary
