/*
 * Turns a pasted bitmap or an image file into an ImageAnswer on a detached thread. The paste body
 * first encodes the pixels as PNG and the file body first reads the file; both then go through
 * prepared, which builds the attachment within the service limits, and through answer, which
 * pushes the result and asks for a repaint. Failures travel the same way, as the outcome of an
 * answer with the job's ticket, so the receiver handles one list.
 */
#include "src/app/workers/image_workers.h"

#include "core/base/files.h"
#include "core/base/log.h"

namespace vellumary::app {

namespace {

constexpr std::string_view image_log_target = "Vellumary::app";

void answer(const std::shared_ptr<ImageAnswers>& answers, const std::function<void()>& repaint, ImageAnswer reply) {
    answers->push(std::move(reply));
    // The lock is released by now: the frame that repaints takes the answer at once.
    if (repaint) repaint();
}

ImageAnswer prepared(std::vector<uint8_t> bytes, std::optional<std::string> name, const service::Limits& limits,
                     uint64_t ticket, uint64_t ignored) {
    // The attachment is made from the bytes before they are moved into the answer; the order
    // cannot be swapped.
    Attachment made = attachment::prepare_attachment(bytes, limits.max_bytes, limits.max_side);
    return ImageAnswer{std::move(bytes), std::move(name), std::move(made.outcome), std::move(made.preview), ticket,
                       ignored};
}

// The thread's body must be copyable; the job inside is moved out once.
template <typename Job>
std::expected<void, std::string> start(const threads::Spawner& spawn, Job job, void (*body)(Job)) {
    auto held = std::make_shared<Job>(std::move(job));
    auto started = spawn(std::string(image_thread_name), [held, body] { body(std::move(*held)); });
    // A refused thread pushes no answer, so this error is the caller's sole notice.
    if (!started) return std::unexpected(std::move(started.error()));
    started->detach();
    return {};
}

}  // namespace

void image_paste_worker(ImagePasteJob job) {
    // A reference into the shared image avoids copying the pixels; the job keeps it alive, and the
    // pointer must not be null.
    const ColorImage& image = *job.image;
    auto png = attachment::encode_pasted(image.width, image.height, image.rgba);
    if (!png) {
        // Without a PNG the bytes stay empty and the encoder's own failure becomes the outcome.
        return answer(job.answers, job.repaint, ImageAnswer{{}, std::nullopt, png.error(), std::nullopt, job.ticket, 0});
    }
    answer(job.answers, job.repaint, prepared(std::move(*png), std::nullopt, job.limits, job.ticket, 0));
}

void image_file_worker(ImageFileJob job) {
    auto read = files::read_file(job.path);
    if (!read) {
        log::warn(image_log_target, "the image could not be read ({})", read.error().text);
        // The name and ignored count are still reported, so the failure can be tied to the offered
        // file.
        return answer(job.answers, job.repaint,
                      ImageAnswer{{}, std::move(job.name), ImageFailure::ReadFailed, std::nullopt, job.ticket,
                                  job.ignored_files});
    }
    std::vector<uint8_t> bytes(read->begin(), read->end());
    read->clear();
    answer(job.answers, job.repaint,
           prepared(std::move(bytes), std::move(job.name), job.limits, job.ticket, job.ignored_files));
}

std::expected<void, std::string> start_image_worker(const threads::Spawner& spawn, ImagePasteJob job) {
    // Job is deduced from both the job and the body, so pairing a job with the wrong body does not
    // compile.
    return start(spawn, std::move(job), &image_paste_worker);
}

std::expected<void, std::string> start_image_worker(const threads::Spawner& spawn, ImageFileJob job) {
    return start(spawn, std::move(job), &image_file_worker);
}

}  // namespace vellumary::app
