/*
 * Checks how settings, a catalog entry, the known vision support and an image become either a
 * VisionRequest or a NoVision refusal. The result is a variant, and the tests look at which
 * alternative it holds before or while they read its fields. The size limits, MIME names and the
 * mapping of failures to ImageError are checked on their own.
 */
#include "core/vision/service.h"

#include "core/base/log.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>


namespace vellumary {
namespace {

constexpr std::string_view prompt = "You are a text recognition engine. (the image prompt)";

// The lookup is dereferenced unchecked, so the id must be one the catalog lists.
const ProviderInfo& entry(std::string_view id) { return *catalog::find(id); }

// The other providers keep their defaults, as the config is stored under this id alone.
Settings with_model(const std::string& id, std::optional<std::string> model) {
    Settings settings;
    ProviderConfig config;
    config.model = std::move(model);
    settings.providers[id] = config;
    return settings;
}

TEST(VisionLimit, EveryProviderGetsFourMebibytesAndTwoThousandPixels) {
    // The lower-case and the empty id show that the limits do not hang on a known provider;
    // 4'194'304 is 4 * 1024 * 1024.
    for (std::string_view id : {"OpenAI", "Claude", "Gemini", "Grok", "OpenRouter", "HuggingFace", "Ollama", "claude", ""}) {
        EXPECT_EQ(service::vision_limit(id), (service::Limits{4'194'304, 2048})) << id;
    }
}

TEST(VisionRequest, BuildsTheRequestAndLogsIt) {
    // The capture must exist before the request is built, or the log line would be missed.
    test::CapturedLog capture(log::Level::Info);
    // These bytes are no real PNG, so the type and the 640x480 can only come from the fields of
    // the VisionImage.
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    const VisionImage image{bytes, 640, 480, ImageFormat::Png};
    const auto result = service::vision_request(Settings{}, entry("Claude"), VisionSupport::Undetermined, image, prompt);
    const auto* request = std::get_if<VisionRequest>(&result);
    ASSERT_NE(request, nullptr);
    // Settings{} names no model, so this is the default for the provider.
    EXPECT_EQ(request->model, "claude-haiku-5-5");
    EXPECT_EQ(request->prompt, prompt);
    EXPECT_EQ(request->mime_type, "image/png");
    EXPECT_EQ(request->image, bytes);
    EXPECT_EQ(request->provider_id, "Claude");
    EXPECT_EQ(request->provider_name, "Claude");
    EXPECT_EQ(capture.tagged(), (std::vector<std::string>{
                                   "info vellumary_core::vision::service [Image] Reading with Claude claude-haiku-5-5: "
                                   "image/png 640x480, 5 bytes"}));
}

TEST(VisionRequest, SupportDecidesBeforeTheTable) {
    const std::vector<uint8_t> bytes{0xFF, 0xD8};
    const VisionImage page{bytes, 100, 200, ImageFormat::Jpeg};
    // A model the table does not list is tried.
    const auto unlisted = service::vision_request(with_model("Claude", "claude-text-only"), entry("Claude"),
                                                  VisionSupport::Undetermined, page, prompt);
    ASSERT_TRUE(std::holds_alternative<VisionRequest>(unlisted));
    EXPECT_EQ(std::get<VisionRequest>(unlisted).model, "claude-text-only");
    EXPECT_EQ(std::get<VisionRequest>(unlisted).mime_type, "image/jpeg");
    // Known not to read images, even when the table lists the model.
    const auto refused = service::vision_request(Settings{}, entry("OpenAI"), VisionSupport::No, page, prompt);
    // std::get throws when the variant holds the other alternative, so a request that was built
    // after all fails the test here.
    EXPECT_EQ(std::get<NoVision>(refused), (NoVision{"OpenAI", "gpt-6-luna"}));
    EXPECT_EQ(service::image_error(std::get<NoVision>(refused)), ImageError(ImageError::ModelNoVision{"OpenAI", "gpt-6-luna"}));
    // An empty model is not refused here.
    const auto empty = service::vision_request(Settings{}, entry("OpenRouter"), VisionSupport::Yes, page, prompt);
    ASSERT_TRUE(std::holds_alternative<VisionRequest>(empty));
    EXPECT_EQ(std::get<VisionRequest>(empty).model, "");
    EXPECT_EQ(std::get<VisionRequest>(empty).provider_name, "OpenRouter");
    // The local server's default follows the memory.
    const auto local = service::vision_request(Settings{}, entry("Ollama"), VisionSupport::Undetermined, page, prompt,
                                               [] { return std::optional<uint64_t>{}; });
    // The callback reports no memory size, which fixes the default to this model whatever machine
    // runs the test.
    EXPECT_EQ(std::get<VisionRequest>(local).model, "gemma3:4b");
}

TEST(VisionRequest, MimeTypesAndPreparationFailures) {
    EXPECT_EQ(service::mime_type(ImageFormat::Png), "image/png");
    EXPECT_EQ(service::mime_type(ImageFormat::Jpeg), "image/jpeg");
    EXPECT_EQ(service::mime_type(ImageFormat::WebP), "image/webp");
    // The provider's name ends up in the TooLarge error, while the numbers of the PrepareError do
    // not. An unreadable image drops the name as well.
    EXPECT_EQ(service::image_error(PrepareError{PrepareError::Kind::TooLarge, 1, 1}, "Hugging Face"),
              ImageError(ImageError::TooLarge{"Hugging Face"}));
    EXPECT_EQ(service::image_error(PrepareError{PrepareError::Kind::Unreadable, 0, 0}, "Claude"),
              ImageError(ImageError::Unreadable{}));
}

}  // namespace
}  // namespace vellumary
