/*
 * Takes one image from raw bytes to a model's answer, with its cost metered and its failures
 * folded into one error type. document_part runs the steps in order: preparation on a blocking
 * thread, the chat request, the route, the stream, the usage and the outcome. Both the filter
 * state and the sink are fed while the answer streams, so text may already be visible when a later
 * check turns the call into a failure. image_job wraps this for the live record, and
 * spawn_image_job registers and starts it.
 */
#include "core/engine/vision_part.h"

#include "core/engine/job_registry.h"
#include "core/providers/targets.h"
#include "core/translate/prompt.h"
#include "core/translate/provider_send.h"
#include "core/vision/prepare.h"
#include "core/vision/service.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace vellumary::engine {

namespace {

// Rounds up in integers: ceil_div(33, 32) is 64 / 32 = 2. The divisor must not be zero.
[[nodiscard]] constexpr uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Counts 32-pixel patches, partial ones as whole, and adds a fifth, rounded up: 1000 x 500 gives
// 32 * 16 = 512 patches, then 6144 / 10 becomes 615.
[[nodiscard]] constexpr uint64_t openai_tokens(uint64_t w, uint64_t h) {
    return ceil_div(12 * (ceil_div(w, 32) * ceil_div(h, 32)), 10);
}
// Counts 28-pixel patches up to the cap: 1000 x 500 gives 36 * 18 = 648, while 2000 x 2000 would
// give 5184 and is held at 4784.
[[nodiscard]] constexpr uint64_t claude_tokens(uint64_t w, uint64_t h) {
    constexpr uint64_t cap = 4784;
    return std::min(ceil_div(w, 28) * ceil_div(h, 28), cap);
}
// Every tile-counting provider bills at least this much for an image.
constexpr uint64_t gemini_image_tokens = 1120;
// The size is ignored; the parameters are there to fit the function pointer in ImageTokenRule.
[[nodiscard]] constexpr uint64_t gemini_tokens(uint64_t, uint64_t) { return gemini_image_tokens; }
// Takes the highest of the three estimates: 1120 for 1000 x 500, but 4784 for 2000 x 2000, where
// the patch counts overtake the flat figure.
[[nodiscard]] constexpr uint64_t grok_tokens(uint64_t w, uint64_t h) {
    return std::max({gemini_image_tokens, openai_tokens(w, h), claude_tokens(w, h)});
}

struct ImageTokenRule {
    std::string_view provider;
    uint64_t (*estimate)(uint64_t width, uint64_t height);
};

constexpr std::array<ImageTokenRule, 4> image_token_rules{{
    {"OpenAI", openai_tokens},
    {"Claude", claude_tokens},
    {"Gemini", gemini_tokens},
    {"Grok", grok_tokens},
}};

[[nodiscard]] VisionOutcome provider_failure(ProviderError error) {
    return std::unexpected(JobError::Provider{std::move(error)});
}
[[nodiscard]] VisionOutcome image_failure(ImageError error) {
    return std::unexpected(JobError::Image{std::move(error)});
}

using Preparation = std::expected<PreparedImage, PrepareError>;

// The image made ready off the asynchronous threads; a preparation that threw counts as unreadable.
asio::awaitable<std::expected<PreparedImage, ImageError>> prepare_off_thread(net::Runtime& runtime, std::string image,
                                                                             std::string_view provider_id,
                                                                             std::string_view provider_name) {
    // The closure below owns the image bytes, so they stay valid on the blocking thread however
    // long the work takes.
    const service::Limits limits = service::vision_limit(provider_id);
    auto handle = runtime.spawn_blocking([image = std::move(image), limits]() -> Preparation {
        const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
        return prepare::prepare_image(header::Bytes(bytes, image.size()), limits.max_bytes, limits.max_side);
    });
    auto joined = co_await handle.join();
    if (!joined) co_return std::unexpected(ImageError{ImageError::Unreadable{}});
    // The result has two layers: whether the task ended normally, then what the preparation
    // returned. provider_name is a view read after the suspension, so the caller must keep its
    // string alive until then.
    if (!*joined) co_return std::unexpected(service::image_error(joined->error(), provider_name));
    co_return std::move(**joined);
}

// The model's image-reading request, carrying its own copy of the picture.
[[nodiscard]] std::expected<ChatRequest, ImageError> reading_request(const VisionPartRequest& request,
                                                                     const ProviderInfo& provider,
                                                                     const PreparedImage& prepared) {
    const VisionImage image{prepared.bytes, prepared.width, prepared.height, prepared.format};
    auto built = service::vision_request(request.settings, provider, request.vision, image, prompt::image_prompt());
    // A refusal becomes an image error here, before a route is worked out or anything is sent.
    if (const auto* refused = std::get_if<NoVision>(&built)) return std::unexpected(service::image_error(*refused));
    VisionRequest& vision = std::get<VisionRequest>(built);
    PromptParams params;
    params.image = true;
    params.target_language = request.settings.default_target_language;
    // The prompt is built for the model that vision_request settled on, and settle later meters
    // the usage under the model of this same chat.
    ChatRequest chat = prompt::system_prompt(params, provider.id, vision.model);
    chat.image = ChatImage{std::move(vision.mime_type), std::string(vision.image.begin(), vision.image.end())};
    return chat;
}

// The record the usage is settled from: an incomplete answer's output count is not trusted; a
// stream that stopped before any record still reported its input at its start.
[[nodiscard]] std::optional<vellumary::TokenUsage> usage_record(const FilteredAnswer& answer, bool complete) {
    std::optional<vellumary::TokenUsage> record = answer.usage;
    if (!record) return answer.early_usage;
    // With the output count cleared, settle_usage treats it as missing and estimates it instead of
    // recording a partial figure.
    if (!complete) record->output.reset();
    return record;
}

// Runs for failed and interrupted answers too, so what they used is still metered. The image's
// estimate goes in as extra input, and got_text decides whether counts that were never reported
// may be estimated. The sink is told even when there is no usage.
void settle(const FilteredAnswer& answer, bool complete, const ChatRequest& chat, const ProviderInfo& provider,
            uint64_t image_tokens, PartSink& sink, UsageMeter& meter, std::optional<TokenUsage>& usage) {
    usage = settle_usage(usage_record(answer, complete), chat, image_tokens, answer.text, answer.got_text);
    if (usage) meter::record(meter.sink(), provider.id, chat.model, UsageKind::Translation, *usage);
    sink.set_usage(usage);
}

// What the streamed answer comes to once the exchange is over.
[[nodiscard]] VisionOutcome outcome_of(std::optional<ProviderError> failed, FilteredAnswer& answer, bool complete,
                                       const ProviderInfo& provider, PartSink& sink,
                                       std::optional<TokenUsage> usage) {
    // The order sets which failure is reported: the exchange's own first, then an error inside the
    // answer, then a missing end, then the length limit.
    if (failed) return provider_failure(std::move(*failed));
    if (answer.error) return provider_failure(std::move(*answer.error));
    if (!complete) return std::unexpected(JobError::AnswerInterrupted{});
    const FinishReason finish = answer.finish_reason.value_or(FinishReason::stop());
    // An answer cut off at the length limit is a failure, even though its text has already gone to
    // the sink.
    if (finish.kind == FinishReason::Kind::Length) return provider_failure(ProviderError::Truncated{});
    // The filter may still hold back text at the end of the stream, and it can also reject the
    // answer at this point.
    auto last = answer.filter.finish(provider.display_name);
    if (!last) return std::unexpected(std::move(last.error()));
    if (*last && !(*last)->empty()) {
        // Added to both places, so that the returned text and what the sink received stay the
        // same.
        answer.visible += **last;
        sink.push_text(**last);
    }
    return VisionAnswer{std::move(answer.visible), finish, usage};
}

}  // namespace

uint64_t image_token_estimate(std::string_view provider_id, uint32_t width, uint32_t height) {
    // Without this check an empty side would still cost 1120 under the flat Gemini figure and
    // under the Grok maximum built on it.
    if (width == 0 || height == 0) return 0;
    const auto rule = std::ranges::find(image_token_rules, provider_id, &ImageTokenRule::provider);
    return rule == image_token_rules.end() ? 0 : rule->estimate(width, height);
}

// The request is taken by value, so the coroutine frame owns it and the provider reference and key
// view stay valid across every suspension. The sink is only referenced.
asio::awaitable<VisionOutcome> document_part(VisionPartRequest request, PartSink& sink, net::CancellationToken token,
                                             JobServices services) {
    if (!request.provider) co_return image_failure(ImageError::NoProvider{});
    if (token.is_cancelled()) co_return provider_failure(ProviderError::Cancelled{});
    const ProviderInfo& provider = *request.provider;

    // Moves the picture out and leaves an empty string, so the request does not hold the original
    // bytes while the answer streams.
    auto prepared = co_await prepare_off_thread(*services.runtime, std::exchange(request.image, {}), provider.id,
                                                provider.display_name);
    // Checked before the preparation's result, so a job cancelled meanwhile reports the cancel and
    // not an image error.
    if (token.is_cancelled()) co_return provider_failure(ProviderError::Cancelled{});
    if (!prepared) co_return image_failure(std::move(prepared.error()));

    auto chat = reading_request(request, provider, *prepared);
    if (!chat) co_return image_failure(std::move(chat.error()));
    const uint64_t image_tokens = image_token_estimate(provider.id, prepared->width, prepared->height);
    // Swapping with an empty temporary releases the memory at once, whereas clear() would keep the
    // capacity for the whole stream. Width and height are untouched.
    std::vector<uint8_t>().swap(prepared->bytes);  // the request holds its own copy now

    const auto adapter = providers::adapter_for(provider);
    auto http = services.client();
    if (!http) co_return provider_failure(errors::from_net_error(std::move(http.error())));
    const ProviderConfig& config = request.provider_config;
    const auto [hosts, key] = provider_route(provider, config, request.ollama_server_url, request.api_key);
    auto http_request = translate::send_to_provider(provider, config, request.ollama_server_url, key, *chat, *adapter);
    if (!http_request) co_return provider_failure(std::move(http_request.error()));

    FilteredAnswer answer(AnswerFilter::vision());
    // The cap has to be in place before the stream starts to fill the answer.
    answer.room = translate::answer_cap(request.settings);
    auto failed = co_await stream_answer(http->get(), hosts, std::move(*http_request), *adapter, provider.dialect,
                                         answer, sink, std::move(token));
    const bool complete = !failed && !answer.error && answer.complete();
    std::optional<TokenUsage> usage;
    // Settled before outcome_of, which returns early on failures and moves the error or the
    // visible text out of the answer.
    settle(answer, complete, *chat, provider, image_tokens, sink, *services.meter, usage);
    co_return outcome_of(std::move(failed), answer, complete, provider, sink, usage);
}

asio::awaitable<void> image_job(std::unique_ptr<VisionPartRequest> request, JobScope scope, JobServices services) {
    LiveSink sink(scope, services.events);
    auto read = co_await document_part(std::move(*request), sink, scope.token, services);
    request.reset();
    // The text has already reached the live record through the sink.
    JobOutcome outcome = read ? JobOutcome(JobSuccess{std::move(read->finish_reason), read->usage})
                              : JobOutcome(std::unexpected(std::move(read.error())));
    finish_job(scope, std::move(outcome), *services.events);
}

void spawn_image_job(std::unique_ptr<VisionPartRequest> request, JobRegistry& registry,
                     const std::shared_ptr<LiveJob>& live_job, const JobServices& services) {
    // Read now because the lambda below moves the request away.
    const uint64_t job_id = request->job_id;
    spawn_registered(job_id, registry, live_job, services,
                     [&](const JobScope& scope) { return image_job(std::move(request), scope, services); });
}

}  // namespace vellumary::engine
