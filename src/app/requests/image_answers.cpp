// The image files and pasted images that the image workers made ready: a failure is a notice, a
// prepared image becomes the source pane's attachment and goes to the send confirmation.
#include <algorithm>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"

namespace vellumary {

namespace {

constexpr uint8_t message_kind = 3;
constexpr std::string_view preview_texture = "source-image";
// The longer side of the source pane's thumbnail, in points.
constexpr float thumbnail_points = 48;

// Each note is optional and two are joined by one space: a 4000 by 3000 image reduced to 2000 by
// 1500, with two ignored files, gives the reduction text, a space, then the ignored-items text.
// With nothing to report the result is nullopt, not an empty string, so the caller can test it for
// presence.
std::optional<std::string> image_notes(const PreparedImage& image, uint64_t ignored) {
    std::vector<std::string> notes;
    if (image.reduced) {
        notes.push_back(i18n::tr_args("WarnImageReduced",
                                      {std::to_string(image.source_width), std::to_string(image.source_height),
                                       std::to_string(image.width), std::to_string(image.height)}));
    }
    if (ignored > 0) notes.push_back(i18n::tr_args("WarnImportIgnoredItems", {std::to_string(ignored)}));
    if (notes.empty()) return std::nullopt;
    std::string joined = notes.front();
    for (std::size_t i = 1; i < notes.size(); ++i) joined += ' ' + notes[i];
    return joined;
}

}  // namespace

// The ticket is compared before the outcome is looked at, so a stale failure shows no notice and a
// stale image cannot replace the current attachment.
void App::take_image_answers(toolkit::Context& context) {
    for (ImageAnswer& answer : image_answers->take()) {
        // An answer for an image that was replaced since.
        if (answer.ticket != image_generation) continue;
        if (const auto* failure = std::get_if<ImageFailure>(&answer.outcome)) {
            show_image_failure(context, *failure);
            continue;
        }
        take_prepared_image(context, std::move(answer));
    }
}

void App::show_image_failure(toolkit::Context& context, ImageFailure failure) {
    switch (failure) {
        case ImageFailure::TooLarge:
            return show_status_message(
                context, i18n::tr_args("ErrImageTooLarge", {app::provider_display_name(providers().provider_id)}));
        case ImageFailure::Unreadable:
            return show_status_message(context, std::string(i18n::tr("ErrImageUnreadable")));
        case ImageFailure::ReadFailed:
            return show_status_message(context, std::string(i18n::tr("ErrImportLocked")));
    }
}

void App::show_image_preview(toolkit::Context& context, std::optional<ImagePreview> preview) {
    // A preview-less image must not keep showing the thumbnail of the one before it.
    source_image.reset();
    image_thumbnail = std::move(preview);
    if (!image_thumbnail) return;
    // Read from the member, because the parameter has just been moved from.
    const ImagePreview& shown = *image_thumbnail;
    auto texture = context.load_texture(preview_texture, {shown.width, shown.height, shown.rgba}, {});
    if (!texture) return;
    // The 1 in the maximum keeps the divisor above zero for a preview without pixels. For 1600 by
    // 1200 the longer side is 1600, so the thumbnail becomes 48 by 36 points.
    const float longer = static_cast<float>(std::max<uint32_t>({shown.width, shown.height, 1}));
    source_image = SourceImage{std::move(texture), thumbnail_points * static_cast<float>(shown.width) / longer,
                               thumbnail_points * static_cast<float>(shown.height) / longer};
}

void App::take_prepared_image(toolkit::Context& context, ImageAnswer answer) {
    // std::get throws when the outcome holds a failure, so take_image_answers sorts failures out
    // first. Only the outcome is emptied here; the preview, the ignored count and the name are
    // still read from the answer below.
    PreparedImage image = std::move(std::get<PreparedImage>(answer.outcome));
    show_image_preview(context, std::move(answer.preview));
    const std::optional<std::string> notes = image_notes(image, answer.ignored_files);
    // Kept apart from the result's notice, so that a job started later can show the same note
    // again after it has reset the result.
    view_state.import_note = notes;

    cancel_text_job();
    set_idle_icon();
    view_state.result_cached = false;
    ResultState& result = view_state.result;
    result.notice.reset();
    if (notes) result.notice = StatusNotice{message_kind, *notes, {}};
    result.job_progress = {};
    result.job_stats.reset();
    result.detected_language.reset();
    result.effective_target.reset();
    result.direction_guessed = false;
    result.result_saved = false;
    result.job_state = JobState::Empty;
    context.request_repaint();

    // This has to come last: it may start the request at once, which writes its own result state,
    // and the resets above would wipe that if they ran afterwards.
    ask_image_send(context, ImageItem{std::move(image), std::move(answer.name)});
}

}  // namespace vellumary
