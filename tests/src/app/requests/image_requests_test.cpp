// Images and scanned pages for the vision model: when the App asks first, what it sends, and how
// a running image or page job is cancelled.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "src/screens/main_window_status.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

// Positions in the provider settings' rows, as row() takes them. They must match the order of that
// table, since a wrong index would put the key or model into another provider's row.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;

// The sent size of 40 x 30 differs from the source size of 400 x 300, so a mix-up of the two would
// be visible. In the default bytes the hex escape ends at the P, which is not a hex digit.
ImageItem picture(std::string_view bytes = "\x89PNG picture") {
    ImageItem item;
    item.image.bytes.assign(bytes.begin(), bytes.end());
    item.image.width = 40;
    item.image.height = 30;
    item.image.source_width = 400;
    item.image.source_height = 300;
    item.name = "scan.png";
    return item;
}

// Pages are numbered from 0 and share the same bytes, so these tests can tell them apart by index
// and count but not by content.
std::vector<ScannedPage> pages(std::size_t count) {
    std::vector<ScannedPage> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(ScannedPage{i, ScanFormat::Png, "\x89PNG page", ""});
    return out;
}

class ImageRequests : public test::AppFixture {
protected:
    void SetUp() override {
        i18n::set_language("en");
        build();
    }

    // The row is marked as having a stored key in either case. With key_loaded false the text
    // stays empty, which is the state of a key that exists but has not been read yet.
    void use_openai(bool key_loaded = true) {
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "OpenAI";
        row(openai).has_api_key = true;
        row(openai).key_text = SecretString(key_loaded ? "sk-vision" : "");
    }

    void use_ollama(std::string server) {
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "Ollama";
        providers.ollama_server_url = std::move(server);
    }

    template <typename Operation>
    bool in_frame(Operation operation) {
        // Frames are settled before the operation runs, so that an immediate repaint reported
        // afterwards comes from the operation and not from work left over by the setup.
        headless.settle([](toolkit::Ui&) {});
        const auto out = headless.frame([&](toolkit::Ui& ui) { operation(ui.ctx()); });
        // True means that the frame asked to be repainted at once. A missing request or a positive
        // delay gives false.
        return out.repaint_after && *out.repaint_after <= 0;
    }
};

// One row describes a provider and the expected answer for images and for pages. The two
// expectations are separate because an acknowledged image lifts the question for images but not
// for scanned pages.
struct QuestionCase {
    const char* name;
    const char* provider;  // "OpenAI" or an Ollama server address
    bool acknowledged;
    bool asks_for_image;
    bool asks_for_pages;
};

TEST_F(ImageRequests, OnlyTheLocalServerAndAnAcknowledgedImageGoWithoutAQuestion) {
    const QuestionCase cases[] = {
        {"local Ollama", "http://127.0.0.1:11434", false, false, false},
        {"local Ollama by name", "http://localhost:11434", false, false, false},
        {"Ollama elsewhere", "http://192.168.7.20:11434", false, true, true},
        {"OpenAI", "OpenAI", false, true, true},
        {"OpenAI after an acknowledged image", "OpenAI", true, false, true},
    };
    for (const QuestionCase& c : cases) {
        // The rows share one app, so the sent commands, the acknowledgement, the parked items and
        // the prompts are set anew for each row; leftovers would count towards the next one.
        services.sent.clear();
        app->image_send_confirmed = c.acknowledged;
        // The provider is a C string, and comparing it directly with a literal would compare
        // addresses. The string_view compares the characters.
        if (std::string_view(c.provider) == "OpenAI") {
            use_openai();
        } else {
            use_ollama(c.provider);
        }
        app->parked_image.reset();
        app->image_send_prompt.reset();
        EXPECT_TRUE(in_frame([&](toolkit::Context& context) { app->ask_image_send(context, picture()); })) << c.name;
        EXPECT_EQ(app->image_send_prompt.has_value(), c.asks_for_image) << c.name;
        EXPECT_EQ(app->parked_image.has_value(), c.asks_for_image) << c.name;
        // Asking and sending exclude each other: with a question the item is parked and nothing
        // goes out, without one exactly one command is sent and nothing is parked.
        EXPECT_EQ(sent_of<EngineCommand::TranslateImage>().size(), c.asks_for_image ? 0u : 1u) << c.name;

        app->parked_pages.reset();
        app->pdf_send_prompt.reset();
        // This runs in the same round as the image, with image_send_confirmed unchanged. In the
        // acknowledged OpenAI row it proves that the pages still wait for their own answer.
        EXPECT_TRUE(in_frame([&](toolkit::Context& context) { app->ask_pdf_send(context, pages(2)); })) << c.name;
        EXPECT_EQ(app->pdf_send_prompt.has_value(), c.asks_for_pages) << c.name;
        EXPECT_EQ(app->parked_pages.has_value(), c.asks_for_pages) << c.name;
        EXPECT_EQ(sent_of<EngineCommand::TranslateDocument>().size(), c.asks_for_pages ? 0u : 1u) << c.name;
    }
}

TEST_F(ImageRequests, TheQuestionsNameTheProviderAndThePageCount) {
    use_openai();
    in_frame([&](toolkit::Context& context) { app->ask_image_send(context, picture()); });
    EXPECT_EQ(app->image_send_prompt, "This image will be sent to OpenAI to read its text. Do not send an image "
                                      "showing passwords or private data.");
    ASSERT_TRUE(app->parked_image.has_value());
    // The item waits for the user's answer here, not for a key, because use_openai() has already
    // supplied the key text.
    EXPECT_EQ(app->parked_image->wait, ParkedWait::Answer);
    in_frame([&](toolkit::Context& context) { app->ask_pdf_send(context, pages(1)); });
    EXPECT_EQ(app->pdf_send_prompt, "Scanned pages in this PDF: 1. OpenAI reads their text: the pages are sent to "
                                    "it. Do not send a document showing passwords or private data.");
    EXPECT_EQ(app->parked_pages->pages.size(), 1u);
}

TEST_F(ImageRequests, WithoutAUsableProviderTheItemIsDroppedWithAnError) {
    struct Case {
        const char* name;
        const char* id;
        bool has_key;
        std::string_view base_url;
    };
    // Each row breaks one requirement. The unknown provider has keys in the rows, so only its id
    // can be at fault, and the address of two blanks shows that white space does not count as an
    // address.
    const Case cases[] = {
        {"unknown provider", "Nobody", true, ""},
        {"no stored key", "OpenAI", false, ""},
        {"compatible server without an address", "OpenAICompatible", false, "  "},
    };
    for (const Case& c : cases) {
        services.sent.clear();
        app->view_state.settings.providers.provider_id = c.id;
        // The flag is written to each row rather than one, because the unknown provider has no row
        // of its own to set.
        for (auto& r : app->view_state.settings.providers.rows) r.has_api_key = c.has_key;
        row(8).base_url_text = std::string(c.base_url);
        app->view_state.result.notice.reset();
        in_frame([&](toolkit::Context& context) { app->ask_image_send(context, picture()); });
        ASSERT_TRUE(app->view_state.result.notice.has_value()) << c.name;
        EXPECT_EQ(app->view_state.result.notice->text, "No provider configured. Please add an API key in Preferences.")
            << c.name;
        EXPECT_EQ(app->view_state.result.notice->kind, 1) << c.name;
        // The image must be dropped rather than parked: with no usable provider there is neither
        // an answer nor a key that it could wait for.
        EXPECT_FALSE(app->parked_image.has_value()) << c.name;
        EXPECT_FALSE(app->image_send_prompt.has_value()) << c.name;
        EXPECT_TRUE(services.sent.empty()) << c.name;
    }
}

TEST_F(ImageRequests, AnImageRequestCarriesTheImageKeyAndProviderSettings) {
    use_openai();
    row(openai).model = "gpt-vision";
    app->view_state.import_note = "2 files were left out.";
    app->view_state.result_full_text = "earlier result";
    // An older parked image and its question are planted so that the checks below show that
    // starting a request clears both. The older bytes differ, so sending the wrong picture would
    // fail the comparison of request.image.
    app->parked_image = ParkedImage{picture("old"), ParkedWait::Answer, 0};
    app->image_send_prompt = "asked";
    // A text job with id 3 stands in as running, so the cancel command expected below must carry
    // exactly that id.
    app->text_job = App::TextJob{.job_id = 3};
    in_frame([&](toolkit::Context& context) { app->start_image_request(context, picture()); });
    const auto sent = sent_of<EngineCommand::TranslateImage>();
    ASSERT_EQ(sent.size(), 1u);
    const VisionPartRequest& request = *sent[0]->request;
    EXPECT_EQ(request.image, "\x89PNG picture");
    ASSERT_TRUE(request.api_key.has_value());
    EXPECT_EQ(request.api_key->view(), "sk-vision");
    EXPECT_EQ(request.provider->id, "OpenAI");
    EXPECT_EQ(request.provider_config.model, "gpt-vision");
    EXPECT_EQ(request.settings.default_provider, "OpenAI");
    EXPECT_EQ(request.ollama_server_url, app->view_state.settings.providers.ollama_server_url);
    // The command, the job counter and app->image_job must agree on one id, as cancelling later
    // uses the stored one to name the job.
    EXPECT_EQ(request.job_id, app->job_counter);
    ASSERT_TRUE(app->image_job.has_value());
    EXPECT_EQ(app->image_job->job_id, request.job_id);
    EXPECT_EQ(app->image_job->name, "scan.png");
    EXPECT_EQ(app->image_job->provider_id, "OpenAI");
    EXPECT_FALSE(app->parked_image.has_value());
    EXPECT_FALSE(app->image_send_prompt.has_value());
    // The running text job was stopped first.
    const auto cancels = sent_of<EngineCommand::CancelTranslation>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->job_id, 3u);
    const ResultState& result = app->view_state.result;
    EXPECT_EQ(result.job_state, JobState::ReadingImage);
    // The import note set above returns as a notice of kind 3, so the hint about left-out files
    // stays visible while the image is read.
    EXPECT_EQ(result.notice, (StatusNotice{3, "2 files were left out.", ""}));
    EXPECT_FALSE(result.result_was_improvement);
    EXPECT_FALSE(app->view_state.result_full_text.has_value());
    // The status line names the provider that reads.
    EXPECT_EQ(main_window::result_status(*app), "Reading the image with OpenAI…");
}

TEST_F(ImageRequests, APageRequestForgetsEveryQuestionAndShowsItsProgress) {
    use_openai();
    // Set to true beforehand, since the later check that the mark survives a page request would
    // prove nothing with a value that was never set.
    app->view_state.result.result_was_improvement = true;
    // Each open question and waiting item is filled, the long-document ones included. A page
    // request replaces them all, so that no later answer can start work for an item the user has
    // moved on from.
    app->image_send_prompt = "image?";
    app->pdf_send_prompt = "pages?";
    app->parked_pages = ParkedPages{pages(1), ParkedWait::Answer, 0};
    app->long_document_prompt = "long?";
    app->pending_long_document = PendingLongDocument{"text", false, false};
    app->confirmed_long_text = "text";
    in_frame([&](toolkit::Context& context) { app->start_pdf_pages_request(context, pages(3)); });
    const auto sent = sent_of<EngineCommand::TranslateDocument>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->request->pages.size(), 3u);
    EXPECT_EQ(sent[0]->request->api_key->view(), "sk-vision");
    ASSERT_TRUE(app->page_job.has_value());
    EXPECT_EQ(app->page_job->page_count, 3u);
    // No page is done at the start, and the status line shows this count directly: page 0 / 3.
    EXPECT_EQ(app->page_job->pages_done, 0u);
    EXPECT_FALSE(app->image_send_prompt || app->pdf_send_prompt || app->parked_pages || app->long_document_prompt ||
                 app->pending_long_document || app->confirmed_long_text);
    const ResultState& result = app->view_state.result;
    EXPECT_EQ(result.job_state, JobState::ReadingImage);
    EXPECT_TRUE(result.result_was_improvement);  // kept for pages
    EXPECT_TRUE(result.job_progress.scanned_pages);
    EXPECT_EQ(result.job_progress.page_index, 0u);
    EXPECT_EQ(result.job_progress.page_count, 3u);
    EXPECT_FALSE(result.notice.has_value());
    EXPECT_EQ(main_window::result_status(*app), "Reading the scanned pages with OpenAI… page 0 / 3");
}

TEST_F(ImageRequests, AStoredKeyNotYetLoadedParksTheItemForItsRow) {
    use_openai(false);
    in_frame([&](toolkit::Context& context) { app->start_image_request(context, picture()); });
    ASSERT_TRUE(app->parked_image.has_value());
    EXPECT_EQ(app->parked_image->wait, ParkedWait::Key);
    // The row index is kept with the item, so it is tied to the key of the provider it was meant
    // for and not to whichever key arrives first.
    EXPECT_EQ(app->parked_image->row, openai);
    in_frame([&](toolkit::Context& context) { app->start_pdf_pages_request(context, pages(2)); });
    ASSERT_TRUE(app->parked_pages.has_value());
    EXPECT_EQ(app->parked_pages->wait, ParkedWait::Key);
    EXPECT_TRUE(services.sent.empty());
    EXPECT_FALSE(app->image_job || app->page_job);
}

TEST_F(ImageRequests, RemovingAnImageOrAbortingPagesCancelsOnlyARunningJob) {
    use_openai();
    // With no job running both calls return false, send nothing and leave the state Empty, so
    // callers can tell whether something was really stopped.
    EXPECT_FALSE(app->remove_image());
    EXPECT_FALSE(app->abort_job());
    EXPECT_TRUE(services.sent.empty());
    EXPECT_EQ(app->view_state.result.job_state, JobState::Empty);

    in_frame([&](toolkit::Context& context) { app->start_image_request(context, picture()); });
    // The id is read before remove_image(), which empties app->image_job and with it the only
    // place the test could take the id from.
    const uint64_t image_id = app->image_job->job_id;
    app->view_state.import_note = "note";
    EXPECT_TRUE(app->remove_image());
    EXPECT_FALSE(app->image_job.has_value());
    EXPECT_EQ(app->view_state.result.job_state, JobState::Cancelled);
    // The note was set after the request had started, so this notice must come from the cancelling
    // itself, which shows import_note again.
    EXPECT_EQ(app->view_state.result.notice, (StatusNotice{3, "note", ""}));
    in_frame([&](toolkit::Context& context) { app->start_pdf_pages_request(context, pages(2)); });
    const uint64_t page_id = app->page_job->job_id;
    EXPECT_TRUE(app->abort_job());
    EXPECT_FALSE(app->abort_job());
    const auto cancels = sent_of<EngineCommand::CancelTranslation>();
    // Two commands for four successful or repeated calls: the second abort_job() adds none, and
    // starting the pages adds none because the image job was already gone.
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0]->job_id, image_id);
    EXPECT_EQ(cancels[1]->job_id, page_id);
}

}  // namespace
}  // namespace vellumary
