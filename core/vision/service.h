// What a vision request needs settled before it is sent: the model, whether it reads images, the
// limits the picture must fit, and the request itself.
#pragma once

#include "core/providers/catalog.h"
#include "core/providers/ollama_report.h"
#include "core/settings/settings.h"
#include "core/translate/errors.h"
#include "core/vision/header.h"
#include "core/vision/prepare.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary {

struct VisionLimit {
    std::string_view provider;
    std::string_view documentation;  // the provider's page on its image limits; not read by the program
    uint64_t max_bytes;
    uint32_t max_side;
};

struct VisionModel {
    std::string_view provider;
    std::string_view model;
    std::string_view documentation;
    VisionSupport support;
};

// The picture handed to a request: a prepared image or a rendered scanned page.
struct VisionImage {
    std::span<const uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    ImageFormat format = ImageFormat::Png;
};

struct VisionRequest {
    std::string model;
    std::string prompt;
    std::string mime_type;
    std::vector<uint8_t> image;
    std::string_view provider_id;  // from the catalogue
    std::string_view provider_name;
};

// The model is known not to read images.
struct NoVision {
    std::string provider_id;
    std::string model;
    bool operator==(const NoVision&) const = default;
};

namespace service {

inline constexpr std::string_view log_target = "vellumary_core::vision::service";
inline constexpr uint64_t default_max_bytes = 4'194'304;
inline constexpr uint32_t default_max_side = 2048;

inline constexpr std::array<VisionLimit, 4> VISION_LIMITS{{
    {"OpenAI", "https://platform.openai.com/docs/guides/images-vision", default_max_bytes, default_max_side},
    {"Claude", "https://docs.anthropic.com/en/docs/build-with-claude/vision", default_max_bytes, default_max_side},
    {"Gemini", "https://ai.google.dev/gemini-api/docs/image-understanding", default_max_bytes, default_max_side},
    {"Grok", "https://docs.x.ai/docs/guides/image-understanding", default_max_bytes, default_max_side},
}};

inline constexpr std::array<VisionModel, 7> VISION_MODELS{{
    {"OpenAI", "gpt-6-luna", "https://platform.openai.com/docs/models", VisionSupport::Yes},
    {"OpenAI", "gpt-5.6-luna", "https://platform.openai.com/docs/models", VisionSupport::Yes},
    {"Claude", "claude-haiku-5-5", "https://docs.anthropic.com/en/docs/about-claude/models", VisionSupport::Yes},
    {"Gemini", "gemini-3.5-flash-lite", "https://ai.google.dev/gemini-api/docs/models", VisionSupport::Yes},
    {"Gemini", "gemini-3.8-flash", "https://ai.google.dev/gemini-api/docs/models", VisionSupport::Yes},
    {"Grok", "grok-4.3", "https://docs.x.ai/docs/models", VisionSupport::Yes},
    {"Grok", "grok-4.7", "https://docs.x.ai/docs/models", VisionSupport::Yes},
}};

// Indexed by ImageFormat.
inline constexpr std::array<std::string_view, 3> MIME_TYPES{"image/png", "image/jpeg", "image/webp"};

struct Limits {
    uint64_t max_bytes;
    uint32_t max_side;
    bool operator==(const Limits&) const = default;
};

// Exact, case-sensitive; a provider without a row gets the defaults.
[[nodiscard]] Limits vision_limit(std::string_view provider_id);

[[nodiscard]] std::string_view mime_type(ImageFormat format);

// `image_prompt` is the prompt builder's image-reading system prompt. Writes an info line.
[[nodiscard]] std::variant<VisionRequest, NoVision> vision_request(
    const Settings& settings, const ProviderInfo& provider, VisionSupport support, const VisionImage& image,
    std::string_view image_prompt, const catalog::MemoryProbe& memory = catalog::installed_memory);

// The failures as the engine reports them; `provider_name` is the provider's shown name.
[[nodiscard]] ImageError image_error(const PrepareError& error, std::string_view provider_name);
[[nodiscard]] ImageError image_error(const NoVision& refusal);

}  // namespace service

}  // namespace vellumary
