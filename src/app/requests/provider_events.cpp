// The answers of the provider cards and the local Ollama server, the update offer and the lists
// loaded on request. Each answer is first matched with the request it belongs to; one that
// belongs to nothing current is dropped without a trace.
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "core/translate/lang.h"
#include "core/update/check.h"
#include "core/update/release.h"
#include "src/app/state/app.h"
#include "src/app/requests/history_search.h"

namespace vellumary {

namespace {

constexpr std::string_view providers_view_target = "Vellumary::ui::providers_view";
// Rows elsewhere in this code are indexed with catalog::index_of, so this position must follow the
// catalog's order; both uses below check the row count first.
constexpr std::size_t ollama_row = 4;

// True only while the variant still holds the waiting state State and that state carries this
// request's number. With request 8 running, an answer numbered 7 fails the comparison, and once
// the state has moved on even number 8 finds nothing waiting.
template <typename State>
bool waits_for(const auto& value, uint64_t request) {
    const auto* state = std::get_if<State>(&value);
    return state != nullptr && state->request == request;
}

// Why a listing failed, as the card shows it; the key the listing was sent with never appears.
ProbeFailure probe_failure(const ProviderError& error, std::string_view sent_key) {
    const std::string text = errors::provider_error_text(error);
    ProbeFailure failure;
    failure.excerpt = probe::error_excerpt(text, sent_key).value_or("");
    failure.kind = error.kind();
    // A status of 0 means the error carries none, so the field stays unset instead of showing a
    // zero.
    if (const uint16_t status = error.status(); status != 0) failure.status = status;
    failure.verdict = probe::classify_body(error.kind(), text);
    return failure;
}

std::vector<std::string> model_names(const std::vector<ListedModel>& models) {
    std::vector<std::string> names;
    names.reserve(models.size());
    for (const ListedModel& model : models) names.push_back(model.id);
    return names;
}

// Every listed model with whatever price the provider listed; the merge keeps what is worth keeping.
std::vector<Listed> listed_prices(std::string_view provider, const std::vector<ListedModel>& models,
                                  std::chrono::year_month_day day) {
    // A model without prices still gets a record, with the price fields left as they are, because
    // the record also tells whether the model accepts images.
    std::vector<Listed> prices;
    prices.reserve(models.size());
    for (const ListedModel& model : models) {
        Listed record;
        record.provider = std::string(provider);
        record.model = model.id;
        if (model.prices) {
            record.input_micro = model.prices->prompt;
            record.output_micro = model.prices->completion;
            record.cached_input_micro = model.prices->cached_input;
        }
        record.input_images = model.accepts_images;
        record.day = day;
        prices.push_back(std::move(record));
    }
    return prices;
}

// The release's changelog only when it describes the offered version and says something.
std::optional<std::string> changelog_for(const Release& release, std::string_view latest) {
    if (!release.changelog) return std::nullopt;
    // The caller passes an already trimmed version, and the match is exact: a changelog for "
    // 1.4.0 " fits "1.4.0", one for "1.4" does not.
    if (unicode::trim(release.changelog->version) != latest) return std::nullopt;
    const auto text = unicode::trim(release.changelog->text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The blog page when it is on the maker's site, else the download link when it is.
std::optional<std::string> offered_link(const Release& release) {
    // The order is the preference: a blog page that is absent or fails the host check falls
    // through to the download link, and when both fail the notice goes out without a link.
    for (const auto* link : {&release.blog_page_url, &release.download_url}) {
        if (!*link) continue;
        if (auto trusted = update::is_trusted_download_url(**link, update::maker_web_host)) return trusted;
    }
    return std::nullopt;
}

}  // namespace

// One listing can answer two waits on the same row, a key test and a model list load, so each is
// matched with the request number separately. Prices from a successful listing are recorded even
// when neither was waiting.
void App::on_event(toolkit::Context& context, AppEvent::ModelsListed event) {
    (void)context;
    const ProviderInfo* entry = catalog::find(event.provider);
    if (entry == nullptr || !event.result) return;
    const std::size_t index = catalog::index_of(*entry);
    if (index >= providers().rows.size()) return;
    ProviderRow& row = providers().rows[index];
    const ModelListResult& result = *event.result;

    // Built once, because both the test and the list may store it; it is set exactly when the
    // result is an error, which the dereferences below rely on.
    std::optional<ProbeFailure> failure;
    if (!result) {
        failure = probe_failure(result.error(), row.listing_key.view());
        log::warn(providers_view_target, "a provider check failed: {}", failure->excerpt);
    }

    bool failure_on_card = false;
    if (waits_for<KeyTestState::Testing>(row.test, event.request)) {
        if (result) {
            // The test keeps only the number of models, so an empty listing still counts as an
            // answer, with 0.
            row.test = KeyTestState::Listed{result->size()};
        } else {
            row.test = KeyTestState::Listed{std::unexpected(*failure)};
            failure_on_card = true;
        }
    }
    if (waits_for<ModelListState::Loading>(row.model_list, event.request)) {
        if (result) {
            // The names are replaced only on success; after a failed reload the row keeps the ones
            // it had.
            row.models = model_names(*result);
            row.model_list = ModelListState::Loaded{};
        } else if (failure_on_card) {
            // The test already shows this failure, so the list goes back to Idle instead of
            // repeating it. Idle also lets take_key fetch the models again when a key arrives,
            // which Failed would not.
            row.model_list = ModelListState::Idle{};
        } else {
            row.model_list = ModelListState::Failed{*failure};
        }
    }
    // Price records need a day, so without a clock nothing is recorded.
    if (!result || !clock_today) return;
    // The clock is read once, so that usage_day, the records and the command carry the same day
    // even around midnight.
    const std::chrono::year_month_day today = clock_today();
    usage_day = today;
    // Sent with the current usage number, so that the snapshot answered for it is accepted.
    spawn_command(EngineCommand::RecordListedPrices{listed_prices(entry->id, *result, today), std::string(entry->id),
                                                    usage_generation, today});
}

void App::on_event(toolkit::Context& context, AppEvent::KeyTested event) {
    (void)context;
    // This refers into the event, so the move into the row's state has to stay the last step,
    // after the log line has read the detail.
    const KeyTestOutcome& outcome = event.outcome;
    if (outcome.kind == KeyTestOutcome::Verdict::Failed) {
        log::warn(providers_view_target, "{}: the key test failed: {}", event.provider, outcome.detail.value_or(""));
    }
    const ProviderInfo* entry = catalog::find(event.provider);
    if (entry == nullptr) return;
    const std::size_t index = catalog::index_of(*entry);
    if (index >= providers().rows.size()) return;
    ProviderRow& row = providers().rows[index];
    if (waits_for<KeyTestState::Testing>(row.test, event.request)) row.test = KeyTestState::Tested{std::move(event.outcome)};
}

void App::on_event(toolkit::Context& context, AppEvent::OllamaChecked event) {
    (void)context;
    OllamaCheckState& check = providers().ollama_check;
    if (!waits_for<OllamaCheckState::Checking>(check.value, event.request)) return;
    // A server that gave its version answered; its installed models are the Ollama row's list.
    if (event.version && providers().rows.size() > ollama_row) {
        // The names are copied, not moved, because the whole event, models included, is kept in
        // the check's state below. An answer without a version skips this and leaves the row's
        // list as it was.
        std::vector<std::string> names;
        names.reserve(event.models.size());
        for (const InstalledModel& model : event.models) names.push_back(model.name);
        ProviderRow& row = providers().rows[ollama_row];
        row.models = std::move(names);
        row.model_list = ModelListState::Loaded{};
    }
    check.value = OllamaCheckState::Checked{std::move(event)};
}

void App::on_event(toolkit::Context& context, AppEvent::OllamaPullProgress event) {
    (void)context;
    auto* running = std::get_if<OllamaPullState::Running>(&providers().ollama_pull);
    // Progress that arrives after the download has ended finds no Running state and cannot bring
    // it back.
    if (running == nullptr || running->request != event.request) return;
    running->status = std::move(event.status);
    running->percent = event.percent;
}

void App::on_event(toolkit::Context& context, AppEvent::OllamaPullEnded event) {
    auto* running = std::get_if<OllamaPullState::Running>(&providers().ollama_pull);
    if (running == nullptr || running->request != event.request) return;
    switch (event.outcome.kind) {
        case PullOutcome::Kind::Done: {
            // The model this download fetched, whatever the card has chosen since it started.
            std::string model = std::move(running->model);
            if (providers().rows.size() > ollama_row) {
                ProviderRow& row = providers().rows[ollama_row];
                // A model the user already chose stays; a missing or blank one is filled in.
                // onboarding_due reads the same field, so a finished download also keeps the
                // assistant from being due.
                if (!row.model || unicode::trim(*row.model).empty()) {
                    row.model = model;
                    row.model_text = model;
                }
            }
            // This assignment destroys the Running state that the pointer refers to, so the model
            // name had to be taken out first and nothing may read the pointer afterwards.
            providers().ollama_pull = OllamaPullState::Done{std::move(model)};
            // The row's list of installed models is filled from the answer to a check, so a
            // finished download asks for another one.
            check_ollama();
            context.request_repaint();
            break;
        }
        case PullOutcome::Kind::Cancelled: providers().ollama_pull = OllamaPullState::Cancelled{}; break;
        case PullOutcome::Kind::Failed:
            providers().ollama_pull = OllamaPullState::Failed{std::move(event.outcome.text)};
            break;
    }
}

void App::on_event(toolkit::Context& context, AppEvent::UpdateChecked event) {
    const Release& release = event.release;
    if (!release.is_newer_than(update::running_version)) return;
    // A dismissal holds for one day: dismissed today, the offer is dropped today and comes back
    // with a check tomorrow. Without a clock the days cannot be compared and the offer is shown.
    if (update_dismissed_on && clock_today && *update_dismissed_on == clock_today()) return;
    UpdateNotice notice;
    // Set before the notes, because the changelog is compared with this trimmed version.
    notice.version = std::string(unicode::trim(release.latest_version));
    notice.running_version = std::string(update::running_version);
    notice.notes = changelog_for(release, notice.version);
    notice.link = offered_link(release);
    view_state.update_notice = std::move(notice);
    // The drawing pass takes the shown mark once the notice is on the main screen.
    update_seen_pending = true;
    context.request_repaint();
}

void App::on_event(toolkit::Context& context, AppEvent::CacheStats event) {
    (void)context;
    // An answer numbered differently from the current generation belongs to another request and
    // would overwrite the figures with the wrong ones.
    if (event.request != cache_generation) return;
    cache_stats = std::pair{event.entries, event.bytes};
}

void App::on_event(toolkit::Context& context, AppEvent::HistoryChanged event) {
    (void)context;
    if (event.request != history_generation) return;
    HistoryView& history = view_state.history;
    history.entries = std::move(event.entries);
    history.selected.reset();
    history.clear_armed = false;  // the list the first click meant is gone
    // The matches are positions in the entries, so they must be rebuilt whenever the entries are
    // replaced; old ones could point at other entries or past the end.
    app::history_matches(history);
}

void App::on_event(toolkit::Context& context, AppEvent::UsageChanged event) {
    (void)context;
    // send_text_job raises this number before it loads the usage, so an answer to an earlier load
    // is dropped: after a raise from 7 to 8, a snapshot numbered 7 no longer counts.
    if (event.request != usage_generation) return;
    UsageView& usage = view_state.usage;
    usage.buckets = std::move(event.buckets);
    usage.reset_on = event.reset_on;
    usage.listed_prices = listed::ListedPrices{std::move(event.listed)};
    ++usage.snapshot;
    usage.stale = false;
    usage.reset_armed = false;  // a new snapshot asks for a fresh confirmation
    // From here on send_text_job does not ask for the usage again.
    usage_loaded = true;
}

}  // namespace vellumary

namespace vellumary::app {

// Folds the entries first, since the matching step reads the folded texts beside them, then
// rebuilds the matches from nothing for the current search.
void history_matches(HistoryView& history) {
    fold_history(history.entries, history.folded);
    history.matches.clear();
    const std::string search = lang::to_lower(unicode::trim(history.search));
    // A blank search matches everything: three entries give the positions 0, 1 and 2.
    if (search.empty()) {
        history.matches.reserve(history.entries.size());
        for (std::size_t position = 0; position < history.entries.size(); ++position) history.matches.push_back(position);
        return;
    }
    // Carries the place reached from one step to the next, so each call goes on after the last
    // match until a step returns none.
    std::size_t next = 0;
    while (auto position = history_match_step(history.entries, history.folded, next, search)) {
        history.matches.push_back(*position);
    }
}

}  // namespace vellumary::app
