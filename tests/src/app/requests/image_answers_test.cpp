// The image workers' answers as the frame takes them: failures as notices, answers of replaced
// images dropped, a prepared image's notes, preview texture and send question, and the real road
// from a dropped or pasted image through the worker into the question.
#include <gtest/gtest.h>

#include <thread>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path fixtures = fs::path(VELLUMARY_SOURCE_DIR) / "tests/src/app/fixtures";

// Two kinds of tests share this fixture. Some push hand-made answers straight into
// app->image_answers and run one frame with take(); the others start the real workers through
// spawn_thread and run frames with take_until() until the expected state appears.
class ImageAnswersTest : public test::AppFixture {
protected:
    void SetUp() override {
        // The replacement is installed before build(), so the app is built with it. It notes each
        // requested thread name and then either refuses the thread or spawns a real one.
        services.spawn_thread = [this](std::string name, std::function<void()> body)
            -> std::expected<std::thread, std::string> {
            // The name is recorded before the refusal check and before it is moved into spawn, so
            // a refused thread also appears in started.
            started.push_back(name);
            if (name == refused) return std::unexpected(std::string("Resource temporarily unavailable"));
            return threads::spawn(std::move(name), std::move(body));
        };
        build();
        i18n::set_language("en");
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(0).has_api_key = true;
        row(0).key_text = SecretString("sk-vision");
        headless.settle([](toolkit::Ui&) {});
    }

    void take() {
        headless.frame([&](toolkit::Ui&) { app->take_worker_replies(headless.context()); });
    }

    // Frames until `done` holds; the workers answer on threads of their own.
    bool take_until(const std::function<bool()>& done) {
        // At most 1000 rounds with a 10 ms pause each, so a condition that never holds fails after
        // about 10 seconds plus the time of the frames, instead of hanging the run.
        for (int i = 0; i < 1000; ++i) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void in_frame(const std::function<void(toolkit::Context&)>& work) {
        headless.frame([&](toolkit::Ui&) { work(headless.context()); });
    }

    // The answer carries the generation that is current when the helper is called. A test that
    // raises app->image_generation afterwards therefore turns it into an answer for a replaced
    // image.
    [[nodiscard]] ImageAnswer failed(ImageFailure failure) const {
        return ImageAnswer{{}, "photo.png", failure, std::nullopt, app->image_generation, 0};
    }

    [[nodiscard]] ImageAnswer prepared(PreparedImage image, std::optional<ImagePreview> preview,
                                       uint64_t ignored = 0) const {
        // Braced initialisers are evaluated from left to right, so image.bytes is read for the
        // first field before the third field moves the image away. Reordering these fields would
        // need a separate copy of the bytes.
        return ImageAnswer{image.bytes, "photo.png", std::move(image), std::move(preview), app->image_generation, ignored};
    }

    static PreparedImage picture(uint32_t width, uint32_t height, uint32_t source_width, uint32_t source_height) {
        PreparedImage image;
        image.bytes = {0x89, 'P', 'N', 'G'};
        image.width = width;
        image.height = height;
        image.source_width = source_width;
        image.source_height = source_height;
        // The flag follows from the sizes: 40 x 30 out of 40 x 30 is not reduced, 2048 x 1536 out
        // of 4000 x 3000 is. Tests that expect no note pass equal sizes.
        image.reduced = width != source_width || height != source_height;
        return image;
    }

    static ImagePreview preview(uint32_t width, uint32_t height) {
        // Four bytes for each pixel, so 40 x 30 gives 4800 bytes. The width is widened to size_t
        // first, which keeps the product out of 32-bit arithmetic.
        return ImagePreview{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 200)};
    }

    [[nodiscard]] std::optional<std::string> notice() const {
        const auto& shown = app->view_state.result.notice;
        return shown ? std::optional(shown->text) : std::nullopt;
    }

    // Returns null when the context's store is not the in-memory one or when no preview is held,
    // so callers must check the pointer before reading the bytes.
    [[nodiscard]] const toolkit::Pixels* stored_pixels() {
        const auto* store = dynamic_cast<const toolkit::MemoryTextureStore*>(headless.context().texture_store().get());
        if (store == nullptr || !app->source_image) return nullptr;
        return store->pixels_of(app->source_image->texture->handle());
    }

    std::vector<std::string> started;
    // The spawn lambda reads this through the fixture at each call, so a test can set it after
    // SetUp and still have the next matching thread refused.
    std::string refused;
};

TEST_F(ImageAnswersTest, EachFailureIsANoticeAndTheSourceStays) {
    struct Case {
        ImageFailure failure;
        std::string shown;
    };
    const Case cases[] = {
        {ImageFailure::TooLarge, "This image is too large to be sent to OpenAI."},
        {ImageFailure::Unreadable, std::string(i18n::tr("ErrImageUnreadable"))},
        {ImageFailure::ReadFailed, std::string(i18n::tr("ErrImportLocked"))},
    };
    app->view_state.source_text = "kept text";
    for (const Case& c : cases) {
        // The notice is cleared in each round; otherwise the text left by the case before could
        // hide an answer that set nothing.
        app->view_state.result.notice.reset();
        app->image_answers->push(failed(c.failure));
        take();
        EXPECT_EQ(notice(), c.shown);
        EXPECT_EQ(app->view_state.result.notice->kind, 3);
        EXPECT_EQ(app->view_state.source_text, "kept text");
        EXPECT_FALSE(app->image_send_prompt || app->parked_image || app->source_image);
    }
}

TEST_F(ImageAnswersTest, AnAnswerForAReplacedImageIsDroppedUnread) {
    // One success and one failure are queued under the same generation, so the test covers both
    // kinds of answer. Raising the counter before take() makes both stale at once.
    app->image_answers->push(prepared(picture(40, 30, 40, 30), preview(40, 30)));
    app->image_answers->push(failed(ImageFailure::Unreadable));
    ++app->image_generation;  // as a text import does while the worker runs
    take();
    EXPECT_EQ(notice(), std::nullopt);
    EXPECT_FALSE(app->image_send_prompt || app->parked_image || app->source_image || app->image_thumbnail);
    EXPECT_TRUE(app->image_answers->take().empty()) << "taken, not left for a later frame";
}

TEST_F(ImageAnswersTest, AReducedImageNamesItsFourSizesBeforeTheIgnoredFilesAndIsAskedAbout) {
    // These fields imitate an earlier finished result. The checks after the frame separate what a
    // new image resets (cached mark, job state, guessed direction, detected language) from what it
    // leaves alone.
    app->view_state.result_cached = true;
    app->view_state.result.job_state = JobState::Done;
    app->view_state.result.result_was_improvement = true;
    app->view_state.result.direction_guessed = true;
    app->view_state.result.detected_language = "de";
    app->view_state.result.job_model = "gpt";
    app->image_answers->push(prepared(picture(2048, 1536, 4000, 3000), preview(256, 192), 2));
    take();
    // The source size comes first and the sent size second, then a single space and the note for
    // the 2 ignored items. The same joined text must appear as the notice and as import_note.
    const std::string notes = "Image reduced from 4000 × 3000 to 2048 × 1536 pixels before sending. " +
                              i18n::tr_args("WarnImportIgnoredItems", {"2"});
    EXPECT_EQ(notice(), notes);
    EXPECT_EQ(app->view_state.result.notice->kind, 3);
    EXPECT_EQ(app->view_state.import_note, notes);

    const ResultState& result = app->view_state.result;
    EXPECT_FALSE(app->view_state.result_cached);
    EXPECT_EQ(result.job_state, JobState::Empty);
    EXPECT_FALSE(result.direction_guessed);
    EXPECT_EQ(result.detected_language, std::nullopt);
    EXPECT_TRUE(result.result_was_improvement) << "the improved mark and the model stay";
    EXPECT_EQ(result.job_model, "gpt");

    EXPECT_EQ(app->image_send_prompt, i18n::tr_args("ImageSendPrompt", {"OpenAI"}));
    ASSERT_TRUE(app->parked_image.has_value());
    EXPECT_EQ(app->parked_image->item.name, "photo.png");
    EXPECT_EQ(app->parked_image->item.image.width, 2048u);
}

TEST_F(ImageAnswersTest, AnImageWithoutNotesClearsTheEarlierNotice) {
    // Both places are filled beforehand, because an unreduced image with no ignored items has to
    // empty them and not merely add nothing.
    app->view_state.result.notice = StatusNotice{3, "earlier", {}};
    app->view_state.import_note = "earlier";
    app->image_answers->push(prepared(picture(40, 30, 40, 30), preview(40, 30)));
    take();
    EXPECT_EQ(notice(), std::nullopt);
    EXPECT_EQ(app->view_state.import_note, std::nullopt);
    EXPECT_TRUE(app->image_send_prompt.has_value());
}

TEST_F(ImageAnswersTest, ThePreviewTextureIsFortyEightPointsOnItsLongerSide) {
    struct Case {
        uint32_t width, height;
        float shown_width, shown_height;
    };
    // The longer side becomes 48 and the other keeps the ratio: 256 x 192 gives 48 x 36, since 192
    // * 48 / 256 = 36. A 7 x 7 preview is scaled up, and 256 x 1 gives 0.1875, so the short side
    // is not raised to a minimum.
    for (const Case& c : {Case{256, 192, 48, 36}, Case{100, 200, 24, 48}, Case{7, 7, 48, 48}, Case{256, 1, 48, 0.1875f}}) {
        app->image_answers->push(prepared(picture(c.width, c.height, c.width, c.height), preview(c.width, c.height)));
        take();
        ASSERT_TRUE(app->source_image.has_value()) << c.width << "x" << c.height;
        EXPECT_EQ(app->source_image->texture->name(), "source-image");
        EXPECT_EQ(app->source_image->texture->width(), c.width);
        EXPECT_EQ(app->source_image->texture->height(), c.height);
        EXPECT_FLOAT_EQ(app->source_image->width, c.shown_width) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(app->source_image->height, c.shown_height) << c.width << "x" << c.height;
        const auto* pixels = stored_pixels();
        ASSERT_NE(pixels, nullptr);
        // The helper builds the same bytes again for the same size, so this comparison shows that
        // the pixels reach the texture store unchanged.
        EXPECT_EQ(pixels->bytes, preview(c.width, c.height).rgba);
    }
}

TEST_F(ImageAnswersTest, AnImageWithoutAPreviewDoesNotKeepTheThumbnailOfTheOneBefore) {
    app->image_answers->push(prepared(picture(40, 30, 40, 30), preview(40, 30)));
    take();
    ASSERT_TRUE(app->source_image.has_value());
    // The second image has no preview. Its own data must still be parked, while the texture and
    // thumbnail of the first go away; otherwise the screen would show one image and ask about
    // another.
    app->image_answers->push(prepared(picture(50, 50, 50, 50), std::nullopt));
    take();
    EXPECT_FALSE(app->source_image || app->image_thumbnail);
    ASSERT_TRUE(app->parked_image.has_value());
    EXPECT_EQ(app->parked_image->item.image.width, 50u);
}

TEST_F(ImageAnswersTest, AnImageThreadThatCannotStartLeavesTheLockedNotice) {
    test::CapturedLog log;
    refused = "vlm-image";
    in_frame([&](toolkit::Context& context) { app->examine_drop(context, {fixtures / "wide.png"}); });
    // The probe runs on its own thread before the image thread is requested, so the refusal shows
    // up only after some frames and a single take() would not be enough.
    ASSERT_TRUE(take_until([&] { return notice().has_value(); }));
    EXPECT_EQ(notice(), i18n::tr("ErrImportLocked"));
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-probe", "vlm-image"}));
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the image's thread could not start (Resource temporarily unavailable)"});
}

// --- The real road

TEST_F(ImageAnswersTest, ADroppedImageFileIsExaminedPreparedAndAskedAbout) {
    const fs::path wide = fixtures / "wide.png";  // 2100 x 30, over the side limit of 2048
    app->view_state.source_text = "earlier source";
    // The fixtures folder is dropped along with the image and becomes the one ignored item, which
    // the notice below counts as 1.
    in_frame([&](toolkit::Context& context) { app->examine_drop(context, {wide, fixtures}); });
    ASSERT_TRUE(take_until([&] { return app->image_send_prompt.has_value(); }));
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-probe", "vlm-image"}));
    EXPECT_EQ(app->view_state.import_name, std::nullopt);

    ASSERT_TRUE(app->parked_image.has_value());
    const ImageItem& item = app->parked_image->item;
    EXPECT_EQ(item.name, wide.string());
    EXPECT_EQ(item.image.source_width, 2100u);
    EXPECT_EQ(item.image.source_height, 30u);
    EXPECT_EQ(item.image.width, 2048u);
    // Scaling 30 by 2048 / 2100 gives about 29.26. The test asks only for less than 30 and puts
    // the actual height into the expected note, so it does not depend on how the height is
    // rounded.
    EXPECT_LT(item.image.height, 30u);
    const std::string reduced = i18n::tr_args(
        "WarnImageReduced", {"2100", "30", "2048", std::to_string(item.image.height)});
    EXPECT_EQ(notice(), reduced + " " + i18n::tr_args("WarnImportIgnoredItems", {"1"}));

    ASSERT_TRUE(app->source_image.has_value());
    EXPECT_EQ(app->source_image->texture->width(), 256u);
    EXPECT_FLOAT_EQ(app->source_image->width, 48);
    // The exact ratio gives about 0.69 points, but a preview has whole pixel rows: 256 * 30 / 2100
    // is about 3.66, and 4 rows make 0.75. That is within the tolerance of 0.1, while 3 rows would
    // make 0.56 and fail.
    EXPECT_NEAR(app->source_image->height, 48.0f * 30 / 2100, 0.1f);
    EXPECT_EQ(app->view_state.source_text, "earlier source") << "the image waits for the question";
}

TEST_F(ImageAnswersTest, APastedImageTakesTheSameRoad) {
    // The buffer must match the size: 3 x 2 pixels at 4 bytes each are 24 bytes.
    app->pasted_image = std::make_shared<const ColorImage>(ColorImage{3, 2, std::vector<uint8_t>(24, 255)});
    in_frame([&](toolkit::Context& context) { app->dispatch(context, {UiMessage{UiMessage::PasteImage{}}}); });
    ASSERT_TRUE(take_until([&] { return app->image_send_prompt.has_value(); }));
    ASSERT_TRUE(app->parked_image.has_value());
    // A pasted image comes without a file, so its item has no name, unlike the dropped one, which
    // carries its full path.
    EXPECT_EQ(app->parked_image->item.name, std::nullopt);
    EXPECT_EQ(app->parked_image->item.image.width, 3u);
    EXPECT_EQ(notice(), std::nullopt);
    ASSERT_TRUE(app->source_image.has_value());
    EXPECT_FLOAT_EQ(app->source_image->width, 48);
    // The width of 3 is the longer side and becomes 48, so the height is 2 * 48 / 3 = 32.
    EXPECT_FLOAT_EQ(app->source_image->height, 32);
}

}  // namespace
}  // namespace vellumary
