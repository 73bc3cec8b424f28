// The `vlm-image` workers: an image file offered by the user or a bitmap pasted from the
// clipboard, made ready for a vision request with a small preview, one answer per image into a
// list that the App takes each frame.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/color_image.h"
#include "core/base/threads.h"
#include "core/vision/attachment.h"
#include "core/vision/service.h"
#include "src/app/state/answer_list.h"

namespace vellumary {

struct ImageAnswer {
    // The file's bytes as read (empty when it could not be read), or the pasted image as PNG
    // (empty when none was made).
    std::vector<uint8_t> bytes;
    std::optional<std::string> name;  // the file's shown name; none for a pasted image
    std::variant<PreparedImage, ImageFailure> outcome;
    std::optional<ImagePreview> preview;
    uint64_t ticket = 0;         // the image generation the job started under
    uint64_t ignored_files = 0;  // other offered files the examination set aside; 0 for a paste
};

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view image_thread_name = "vlm-image";

using ImageAnswers = AnswerList<ImageAnswer>;

struct ImagePasteJob {
    std::shared_ptr<const ColorImage> image;
    std::shared_ptr<ImageAnswers> answers;
    std::function<void()> repaint;  // safe from any thread
    service::Limits limits;
    uint64_t ticket = 0;
};

struct ImageFileJob {
    std::filesystem::path path;
    std::optional<std::string> name;
    std::shared_ptr<ImageAnswers> answers;
    std::function<void()> repaint;
    service::Limits limits;
    uint64_t ticket = 0;
    uint64_t ignored_files = 0;
};

// Body of `vlm-image` for a pasted bitmap: straight alpha, PNG, then the common preparation.
void image_paste_worker(ImagePasteJob job);

// Body of `vlm-image` for an image file: the whole file, then the common preparation.
void image_file_worker(ImageFileJob job);

// Starts one worker on its own `vlm-image` thread; the system's reason when it cannot start.
[[nodiscard]] std::expected<void, std::string> start_image_worker(const threads::Spawner& spawn, ImagePasteJob job);
[[nodiscard]] std::expected<void, std::string> start_image_worker(const threads::Spawner& spawn, ImageFileJob job);

}  // namespace vellumary::app
