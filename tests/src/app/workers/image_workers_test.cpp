// The `vlm-image` workers: a pasted bitmap or an image file made ready with its preview, one
// answer each under the ticket it started with, and the dispatcher's paste start with its limits.
#include "src/app/workers/image_workers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/base/threads.h"
#include "core/i18n/i18n.h"
#include "core/vision/decode.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/image_bytes.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Takes the samples as they are, without comparing their number to the size, so a test can build a
// bitmap that is too short.
std::shared_ptr<const ColorImage> bitmap(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
    return std::make_shared<const ColorImage>(ColorImage{width, height, std::move(rgba)});
}

std::shared_ptr<const ColorImage> opaque(uint32_t width, uint32_t height) {
    // The product starts as std::size_t, so it is not computed in 32 bits. Every sample is 255,
    // which makes the pixels white and opaque.
    return bitmap(width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 255));
}

struct Answers {
    // Shared with the worker, which puts its answer here for the test to take.
    std::shared_ptr<app::ImageAnswers> list = std::make_shared<app::ImageAnswers>();
    int repaints = 0;

    std::function<void()> repaint() {
        // The callback points at this object, which must stay in place until the worker is done.
        return [this] { ++repaints; };
    }
};

// At most 4,194,304 bytes (4 MiB) for the prepared image and 2048 pixels for a side.
const service::Limits common_limits{4'194'304, 2048};

// The bitmap arrives with colours multiplied by alpha and must leave without that. Red 64 at alpha
// 128 becomes 64 * 255 / 128 = 127.5, rounded to 128; the opaque blue pixel stays the same.
TEST(ImagePasteWorker, APastedBitmapIsSentWithStraightAlphaAndGetsItsPreview) {
    Answers answers;
    app::image_paste_worker({bitmap(2, 1, {64, 0, 0, 128, 0, 0, 255, 255}), answers.list, answers.repaint(),
                             common_limits, 7});
    auto taken = answers.list->take();
    ASSERT_EQ(taken.size(), 1u);
    const ImageAnswer& answer = taken[0];
    EXPECT_EQ(answers.repaints, 1);
    // A paste has no file behind it, so there is no name and nothing was ignored.
    EXPECT_FALSE(answer.name.has_value());
    EXPECT_EQ(answer.ticket, 7u);
    EXPECT_EQ(answer.ignored_files, 0u);
    const auto png = decode::decode(answer.bytes, ImageFormat::Png);
    ASSERT_TRUE(png.has_value()) << "the bytes are the pasted image as PNG";
    EXPECT_EQ(png->samples8, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 255, 255}));
    ASSERT_TRUE(std::holds_alternative<PreparedImage>(answer.outcome));
    ASSERT_TRUE(answer.preview.has_value());
    // A picture smaller than the preview size is not enlarged.
    EXPECT_EQ(answer.preview->width, 2u);
    EXPECT_EQ(answer.preview->rgba, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 255, 255}));
}

TEST(ImagePasteWorker, ABitmapShorterThanItsSizeSaysIsUnreadable) {
    Answers answers;
    // 4 * 4 pixels of 4 bytes need 64 bytes and the buffer has 63. The worker has to notice this
    // before it reads the pixels, or it would run past the end.
    app::image_paste_worker({bitmap(4, 4, std::vector<uint8_t>(63, 255)), answers.list, answers.repaint(), common_limits, 3});
    auto taken = answers.list->take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].bytes.empty());
    ASSERT_TRUE(std::holds_alternative<ImageFailure>(taken[0].outcome));
    EXPECT_EQ(std::get<ImageFailure>(taken[0].outcome), ImageFailure::Unreadable);
    EXPECT_FALSE(taken[0].preview.has_value());
    EXPECT_EQ(taken[0].ticket, 3u);
    // A failure is answered and repainted like a success, so the waiting state ends either way.
    EXPECT_EQ(answers.repaints, 1);
}

TEST(ImagePasteWorker, AWideBitmapIsReducedToTheSideLimit) {
    Answers answers;
    app::image_paste_worker({opaque(3000, 2), answers.list, answers.repaint(), common_limits, 1});
    auto taken = answers.list->take();
    ASSERT_EQ(taken.size(), 1u);
    const auto* prepared = std::get_if<PreparedImage>(&taken[0].outcome);
    ASSERT_NE(prepared, nullptr);
    // The longer side goes from 3000 down to the limit of 2048, while source_width keeps the size
    // before the reduction.
    EXPECT_EQ(prepared->width, 2048u);
    EXPECT_TRUE(prepared->reduced);
    EXPECT_EQ(prepared->source_width, 3000u);
    ASSERT_TRUE(taken[0].preview.has_value());
    // The preview has a much smaller bound of its own, 256 pixels here.
    EXPECT_EQ(taken[0].preview->width, 256u);
}

class ImageFileWorker : public testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const test::ByteVector& bytes) {
        const auto path = folder.path() / name;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a worker opens it. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs the worker on the test's thread with ticket 11 and 2 ignored files. Call it once per
    // test, because the repaint count is compared with exactly 1.
    ImageAnswer run(std::filesystem::path path, std::string name) {
        app::image_file_worker({std::move(path), std::move(name), answers.list, answers.repaint(), common_limits, 11, 2});
        auto taken = answers.list->take();
        EXPECT_EQ(taken.size(), 1u);
        EXPECT_EQ(answers.repaints, 1);
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
        // so an empty list needs this fallback.
        return taken.empty() ? ImageAnswer{} : std::move(taken[0]);
    }

    test::TempDir folder;
    Answers answers;
};

TEST_F(ImageFileWorker, AFileIsAnsweredWithItsOwnBytesNameAndIgnoredCount) {
    const auto bytes = test::image_fixture("orient-1.png");
    const ImageAnswer answer = run(write("photo.png", bytes), "photo.png");
    // The answer carries the file's bytes as read, not a new encoding; the version made ready for
    // sending is in the outcome.
    EXPECT_EQ(answer.bytes, bytes);
    EXPECT_EQ(answer.name, "photo.png");
    EXPECT_EQ(answer.ticket, 11u);
    EXPECT_EQ(answer.ignored_files, 2u);
    EXPECT_TRUE(std::holds_alternative<PreparedImage>(answer.outcome));
    EXPECT_TRUE(answer.preview.has_value());
}

TEST_F(ImageFileWorker, AFileThatCannotBeReadIsReadFailedWithAWarning) {
    test::CapturedLog log;
    // The folder exists but this file was never written, so the read itself fails.
    const ImageAnswer answer = run(folder.path() / "gone.png", "gone.png");
    EXPECT_TRUE(answer.bytes.empty());
    ASSERT_TRUE(std::holds_alternative<ImageFailure>(answer.outcome));
    EXPECT_EQ(std::get<ImageFailure>(answer.outcome), ImageFailure::ReadFailed);
    EXPECT_FALSE(answer.preview.has_value());
    const auto messages = log.messages("Vellumary::app");
    ASSERT_EQ(messages.size(), 1u);
    // Just the beginning is compared, because the reason in the brackets depends on the failure
    // reported.
    EXPECT_TRUE(messages[0].starts_with("the image could not be read (")) << messages[0];
}

TEST_F(ImageFileWorker, AHeaderClaimingSixteenThousandPixelsASideIsRefusedWithoutDecoding) {
    // Decoded to four bytes a pixel, 16384 * 16384 would take 1 GiB, while the file holds four
    // bytes of image data. The size in the header has to be enough for the refusal.
    const ImageAnswer answer = run(write("huge.png", test::png_file(16384, 16384, {0x78, 0x9c, 0x03, 0x00})), "huge.png");
    ASSERT_TRUE(std::holds_alternative<ImageFailure>(answer.outcome));
    EXPECT_FALSE(answer.preview.has_value());
}

// The dispatcher's start of a pasted image.
class ImagePasteStart : public test::AppFixture {
protected:
    App& build_app() {
        // Installed before build(), so the app gets this spawner. It looks into refused at each
        // start, which lets a test add a name after the app is built; other threads really run.
        services.spawn_thread = [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
            if (refused.contains(name)) return std::unexpected(std::string("Resource temporarily unavailable"));
            return threads::system_spawner()(std::move(name), std::move(body));
        };
        build();
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // The message carries no picture. The dispatcher takes it from pasted_image, so that has to be
    // set before the message is dispatched.
    void paste(std::shared_ptr<const ColorImage> image) {
        app->pasted_image = std::move(image);
        headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), {UiMessage{UiMessage::PasteImage{}}}); });
    }

    // The workers run on real threads, so this polls until enough answers are there. After 20
    // seconds it returns what it has, which is why callers check the size before they index.
    std::vector<ImageAnswer> answers(std::size_t count) {
        std::vector<ImageAnswer> all;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (auto& answer : app->image_answers->take()) all.push_back(std::move(answer));
            std::this_thread::sleep_for(1ms);
        }
        return all;
    }

    std::set<std::string> refused;
};

TEST_F(ImagePasteStart, OfTwoPastesInARowOnlyTheSecondCarriesTheCurrentTicket) {
    build_app();
    const uint64_t before = app->image_generation;
    paste(opaque(3, 3));
    paste(opaque(5, 5));
    EXPECT_EQ(app->pasted_image, nullptr) << "the dispatcher took the image";
    auto both = answers(2);
    ASSERT_EQ(both.size(), 2u);
    // Two threads may finish in either order, so the answers are sorted by ticket before they are
    // compared.
    std::ranges::sort(both, {}, &ImageAnswer::ticket);
    EXPECT_EQ(both[0].ticket, before + 1);
    EXPECT_EQ(both[1].ticket, before + 2);
    // Each paste raises the generation by one and hands the new value to its worker. An answer
    // whose ticket is no longer equal to it belongs to an earlier picture.
    EXPECT_EQ(app->image_generation, before + 2);
    EXPECT_NE(both[0].ticket, app->image_generation) << "the first answer is stale";
    // The width tells the pictures apart: 5 is the second paste. std::get throws if the outcome is
    // a failure, so the test cannot pass by mistake.
    EXPECT_EQ(std::get<PreparedImage>(both[1].outcome).width, 5u);
}

TEST_F(ImagePasteStart, WithoutAPastedImageNothingStarts) {
    build_app();
    const uint64_t before = app->image_generation;
    // Sent directly and not through paste(), so pasted_image stays empty. An unchanged generation
    // shows that no ticket was given out.
    headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), {UiMessage{UiMessage::PasteImage{}}}); });
    EXPECT_EQ(app->image_generation, before);
}

TEST_F(ImagePasteStart, AnyProviderGetsTheCommonLimits) {
    build_app();
    for (const char* provider : {"Claude", "OpenRouter"}) {
        // Changed on the running app, so the limits are looked at with the provider that is set
        // when the paste comes.
        app->view_state.settings.providers.provider_id = provider;
        paste(opaque(4000, 1));
        auto one = answers(1);
        ASSERT_EQ(one.size(), 1u);
        const auto& prepared = std::get<PreparedImage>(one[0].outcome);
        // 4000 pixels are reduced to 2048 for both providers, so the side limit does not depend on
        // the choice.
        EXPECT_EQ(prepared.width, 2048u) << provider;
        EXPECT_LE(prepared.bytes.size(), 4'194'304u) << provider;
    }
}

TEST_F(ImagePasteStart, ARefusedThreadShowsTheUnreadableImageText) {
    build_app();
    test::CapturedLog log;
    refused.insert("vlm-image");
    // Starts as true, so that finding it false at the end shows the failure reset it.
    app->view_state.result_cached = true;
    paste(opaque(2, 2));
    // The refusal is known while the message is dispatched, so the log and the notice can be
    // checked at once, with no polling.
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the image's thread could not start (Resource temporarily unavailable)"});
    ASSERT_TRUE(app->view_state.result.notice.has_value());
    EXPECT_EQ(app->view_state.result.notice->kind, 3);
    EXPECT_EQ(app->view_state.result.notice->text, "This image could not be opened. Supported formats: PNG, JPEG, WebP.");
    EXPECT_FALSE(app->view_state.result_cached);
}

}  // namespace
}  // namespace vellumary
