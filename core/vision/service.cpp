/*
 * Looks up a provider's picture limits and a model's image support in constant tables, then builds
 * either a request with its own copy of the image bytes or a refusal naming provider and model.
 * The image_error overloads turn a failed preparation or such a refusal into an ImageError.
 * Nothing is kept between calls.
 */
#include "core/vision/service.h"

#include "core/base/log.h"
#include "core/providers/model_choice.h"

#include <algorithm>

namespace vellumary::service {

Limits vision_limit(std::string_view provider_id) {
    const auto row = std::ranges::find(VISION_LIMITS, provider_id, &VisionLimit::provider);
    if (row == VISION_LIMITS.end()) return {default_max_bytes, default_max_side};
    return {row->max_bytes, row->max_side};
}

// The enum value is the index as it stands, so a new ImageFormat needs its MIME_TYPES entry at the
// same position.
std::string_view mime_type(ImageFormat format) { return MIME_TYPES[static_cast<std::size_t>(format)]; }

std::variant<VisionRequest, NoVision> vision_request(const Settings& settings, const ProviderInfo& provider,
                                                     VisionSupport support, const VisionImage& image,
                                                     std::string_view image_prompt,
                                                     const catalog::MemoryProbe& memory) {
    std::string model = model_choice::model_for_provider(settings.providers, provider.id, memory);
    // A Yes or No from the caller wins over the table.
    if (support == VisionSupport::Undetermined) {
        const auto row = std::ranges::find_if(VISION_MODELS, [&](const VisionModel& m) {
            return m.provider == provider.id && m.model == model;
        });
        // A model the table does not know is tried as if it read images.
        if (row != VISION_MODELS.end()) support = row->support;
    }
    if (support == VisionSupport::No) return NoVision{std::string(provider.id), std::move(model)};
    // Prompt and bytes are copied, but provider_id and provider_name stay views, so the text
    // behind them must outlive the request.
    VisionRequest request{std::move(model), std::string(image_prompt), std::string(mime_type(image.format)),
                          std::vector<uint8_t>(image.bytes.begin(), image.bytes.end()), provider.id,
                          provider.display_name};
    // The model was moved into the request above, so its name is read from there.
    log::info(log_target, "[Image] Reading with {} {}: {} {}x{}, {} bytes", provider.id, request.model,
              request.mime_type, image.width, image.height, image.bytes.size());
    return request;
}

ImageError image_error(const PrepareError& error, std::string_view provider_name) {
    if (error.kind == PrepareError::Kind::TooLarge) return ImageError::TooLarge{std::string(provider_name)};
    return ImageError::Unreadable{};
}

ImageError image_error(const NoVision& refusal) {
    return ImageError::ModelNoVision{refusal.provider_id, refusal.model};
}

}  // namespace vellumary::service
