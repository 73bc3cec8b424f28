// Images and scanned pages go to the active provider's vision model: asked first unless the
// provider is the Ollama server on this machine, sent once agreed, and cancelled on request.
#include <fmt/format.h>

#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "src/app/state/app.h"

namespace vellumary {

namespace {

constexpr uint8_t plain_kind = 3;

struct Provider {
    std::size_t row = 0;
    ProviderInfo info;
};

// The settings travel with the provider they were built for, so the caller's check for a local
// server uses the same settings that passed the usability test.
struct Checked {
    Provider provider;
    Settings settings;  // the request settings of its row
};

// The active provider when its settings make it usable; else the error is shown.
std::optional<Checked> usable_active_provider(App& app, toolkit::Context& context) {
    const auto active = app.active_provider();
    if (!active) {
        app.show_image_error(context, ImageError::NoProvider{});
        return std::nullopt;
    }
    Settings settings = app.request_settings(active->first, active->second.id);
    // Stays empty when the settings have no entry for this provider, and the catalog check then
    // decides without a stored key flag or address.
    std::optional<catalog::ConfiguredProvider> configured;
    if (const auto entry = settings.providers.find(std::string(active->second.id)); entry != settings.providers.end()) {
        configured = catalog::ConfiguredProvider{entry->second.has_api_key, entry->second.base_url};
    }
    if (catalog::usable_provider(settings.default_provider, configured) == nullptr) {
        app.show_image_error(context, ImageError::NoProvider{});
        return std::nullopt;
    }
    return Checked{Provider{active->first, active->second}, std::move(settings)};
}

// Whether the provider's server is this machine: then nothing leaves it and nothing is asked.
bool sent_locally(const Provider& provider, const Settings& settings) {
    const auto entry = settings.providers.find(std::string(provider.info.id));
    // A view into the settings' own string, valid here because the settings outlive the call. It
    // stays empty when the provider has no entry or no address of its own.
    std::optional<std::string_view> base_url;
    if (entry != settings.providers.end() && entry->second.base_url) base_url = *entry->second.base_url;
    return catalog::is_local_ollama(provider.info, base_url, settings.ollama_server_url);
}

// The notice that came with the source, shown while the job runs.
std::optional<StatusNotice> source_notice(const App& app) {
    if (!app.view_state.import_note) return std::nullopt;
    return StatusNotice{plain_kind, *app.view_state.import_note, ""};
}

// A parked item that waits for the key of its row; true when the start has to wait. A start that
// follows the key store's answer for the row waits no more: it goes on without the key.
bool waits_for_key(App& app, const std::optional<SecretString>& key, const Provider& provider,
                   std::optional<std::size_t> answered_row) {
    // An empty answered_row differs from every row. With a stored key for row 2 that is not loaded
    // yet, a first start waits; after the answer for row 2 it goes on, while an answer for row 1
    // would still leave row 2 waiting. Providers without authentication never wait.
    return !key && provider.info.auth_style != AuthStyle::None && answered_row != provider.row &&
           app.view_state.settings.providers.rows[provider.row].has_api_key;
}

// The status line names the provider that reads: "Reading the image with {0}…".
void show_reading(App& app, const ProviderInfo& provider, bool improve, std::optional<uint64_t> page_count) {
    // The reset comes first, since everything set below, the source's notice included, has to
    // outlast it.
    app.reset_result();
    ViewState& view = app.view_state;
    view.result_cached = false;
    ResultState& result = view.result;
    result.notice = source_notice(app);
    result.job_stats.reset();
    result.job_model = std::string(provider.display_name);
    result.result_was_improvement = improve;
    // Given only for scanned pages; an image job passes nullopt and leaves the page fields as the
    // reset left them.
    if (page_count) {
        result.job_progress.scanned_pages = true;
        result.job_progress.page_count = *page_count;
    }
    result.job_state = JobState::ReadingImage;
}

// A cancelled image or page job: stopped, with the source's notice, the provider kept.
void show_stopped(App& app, uint64_t job_id) {
    // The caller has already emptied its job slot, so only the display and the engine remain to be
    // told. The job's id is passed in because the slot can no longer supply it.
    ResultState& result = app.view_state.result;
    result.notice = source_notice(app);
    result.job_progress = {};
    result.job_stats.reset();
    result.job_state = JobState::Cancelled;
    app.spawn_command(EngineCommand::CancelTranslation{job_id});
    app.set_idle_icon();
}

}  // namespace

// Ends in one of three ways: an error when no provider is usable, a start at once, or a parked
// image with a prompt. The image is held by value, so it is moved either into the request or into
// the parking place.
void App::ask_image_send(toolkit::Context& context, ImageItem image) {
    const auto checked = usable_active_provider(*this, context);
    if (!checked) return;
    // An earlier yes is enough for images, so the prompt appears only for a remote provider that
    // has not been agreed to.
    if (sent_locally(checked->provider, checked->settings) || image_send_confirmed) {
        return start_image_request(context, std::move(image));
    }
    image_send_prompt = i18n::tr_args("ImageSendPrompt", {checked->provider.info.display_name});
    parked_image = ParkedImage{std::move(image), ParkedWait::Answer, 0};
    context.request_repaint();
}

void App::ask_pdf_send(toolkit::Context& context, std::vector<ScannedPage> pages) {
    const auto checked = usable_active_provider(*this, context);
    if (!checked) return;
    // An earlier yes to an image does not count for a document.
    if (sent_locally(checked->provider, checked->settings)) return start_pdf_pages_request(context, std::move(pages));
    // Counted before the pages are moved into the parking place below.
    const std::string count = fmt::format("{}", pages.size());
    pdf_send_prompt = i18n::tr_args("PdfSendPrompt", {count, checked->provider.info.display_name});
    parked_pages = ParkedPages{std::move(pages), ParkedWait::Answer, 0};
    context.request_repaint();
}

// The provider is looked up again rather than handed over from the question, because the active
// one may have changed while the image was parked. Callers that follow the key store's answer pass
// its row as answered_row; ask_image_send leaves it out.
void App::start_image_request(toolkit::Context& context, ImageItem image, std::optional<std::size_t> answered_row) {
    const auto active = active_provider();
    if (!active) return show_image_error(context, ImageError::NoProvider{});
    const Provider provider{active->first, active->second};
    Settings settings = request_settings(provider.row, provider.info.id);
    std::optional<SecretString> key = usable_key(provider.row);
    // The wait is decided before anything is cancelled or reset, so a running text job goes on
    // while the key is being loaded. The image is parked again, now with the row whose key it
    // needs.
    if (waits_for_key(*this, key, provider, answered_row)) {
        parked_image = ParkedImage{std::move(image), ParkedWait::Key, provider.row};
        (void)run_key_store(context, key_store::LoadKey{provider.row});
        return;
    }
    cancel_text_job();
    parked_image.reset();
    image_send_prompt.reset();
    // Increased before use, so the new job gets an id of its own, by which later events are
    // matched to it.
    const uint64_t job_id = ++job_counter;
    // Copied out now, because the settings are moved into the request further down while the job
    // still needs the flag.
    const bool strip_markup = settings.strip_html_xml_tags;
    // The job keeps the name and the source size, not the pixels; the name becomes the document
    // caption once the text has been read.
    image_job = ImageJob{job_id, image.name, image.image.source_width, image.image.source_height, clock_now(),
                         std::string(provider.info.id), strip_markup};
    show_reading(*this, provider.info, false, std::nullopt);

    auto request = std::make_unique<VisionPartRequest>();
    request->settings = std::move(settings);
    request->provider = provider.info;
    // The bytes are copied into the request, which then owns them and does not depend on the image
    // parameter's lifetime.
    request->image.assign(image.image.bytes.begin(), image.image.bytes.end());
    request->ollama_server_url = providers().ollama_server_url;
    request->provider_config = provider_row(providers().rows, provider.row);
    request->api_key = std::move(key);
    request->job_id = job_id;
    spawn_command(EngineCommand::TranslateImage{std::move(request)});
    set_tray_state(TrayIconState::Busy);
    context.request_repaint();
}

// Takes the same course as start_image_request: look up the provider, wait for the key if needed,
// clear the way, record the job, then send the request. It also drops an open image question and
// any pending long document.
void App::start_pdf_pages_request(toolkit::Context& context, std::vector<ScannedPage> pages,
                                  std::optional<std::size_t> answered_row) {
    const auto active = active_provider();
    if (!active) return show_image_error(context, ImageError::NoProvider{});
    const Provider provider{active->first, active->second};
    Settings settings = request_settings(provider.row, provider.info.id);
    std::optional<SecretString> key = usable_key(provider.row);
    if (waits_for_key(*this, key, provider, answered_row)) {
        parked_pages = ParkedPages{std::move(pages), ParkedWait::Key, provider.row};
        (void)run_key_store(context, key_store::LoadKey{provider.row});
        return;
    }
    cancel_text_job();
    parked_pages.reset();
    pdf_send_prompt.reset();
    image_send_prompt.reset();
    forget_long_document();
    const uint64_t job_id = ++job_counter;
    const bool strip_markup = settings.strip_html_xml_tags;
    // The count and the parts below are both taken from the pages before these are moved into the
    // request.
    const uint64_t page_count = pages.size();
    page_job = PageJob{job_id, clock_now(), std::string(provider.info.id), 0, page_count, strip_markup};
    page_job->parts = app::page_parts(pages);
    // One text slot for each part, so a part's text can be stored under the part's index in
    // whatever order the parts are finished.
    page_job->texts.resize(page_job->parts.size());
    // Taken out of the member, so that the description belongs to this job alone and cannot stick
    // to the next document.
    page_job->description = std::exchange(pages_description, std::nullopt);
    // The improvement flag is passed by value, so it is read before show_reading resets the
    // result, and then written back.
    show_reading(*this, provider.info, view_state.result.result_was_improvement, page_count);

    auto request = std::make_unique<PageBatchRequest>();
    request->settings = std::move(settings);
    request->provider = provider.info;
    request->pages = std::move(pages);
    request->ollama_server_url = providers().ollama_server_url;
    request->provider_config = provider_row(providers().rows, provider.row);
    request->api_key = std::move(key);
    request->job_id = job_id;
    spawn_command(EngineCommand::TranslateDocument{std::move(request)});
    set_tray_state(TrayIconState::Busy);
    context.request_repaint();
}

// Returns false without touching the display when no image job runs, so a caller can tell whether
// there was something to stop.
bool App::remove_image() {
    if (!image_job) return false;
    // The slot is emptied before the cancel command goes out, so a late end or failure with this
    // id no longer matches an image job and cannot replace the source text.
    const uint64_t job_id = std::exchange(image_job, std::nullopt)->job_id;
    show_stopped(*this, job_id);
    return true;
}

// The counterpart of remove_image for page jobs, with the same order: empty the slot, then show
// the stop and send the cancel.
bool App::abort_job() {
    if (!page_job) return false;
    const uint64_t job_id = std::exchange(page_job, std::nullopt)->job_id;
    show_stopped(*this, job_id);
    return true;
}

// The three belong together: a prompt left without its document, or a confirmed text left without
// its prompt, would refer to a document that has been given up.
void App::forget_long_document() {
    pending_long_document.reset();
    confirmed_long_text.reset();
    long_document_prompt.reset();
}

}  // namespace vellumary
