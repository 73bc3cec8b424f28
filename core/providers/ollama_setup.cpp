/*
 * Asks an Ollama server about itself and has it download models. The check runs in a fixed order:
 * file search, version, model names, then one details request per model; a version failure ends it
 * early, while later failures only leave the inventory poorer. The download feeds each piece of
 * the answer to one PullReader, which carries half-read lines between pieces, and turns the way
 * the stream ended into a single outcome. Both take the permitted hosts from the server address
 * and treat an empty optional as a cancelled job.
 */
#include "core/providers/ollama_setup.h"

#include "core/json/json.h"
#include "core/net/timer.h"
#include "core/base/paths.h"
#include "core/providers/dialect_rules.h"
#include "core/providers/targets.h"
#include "core/base/unicode.h"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace vellumary::providers::ollama_setup {

namespace {

using rules::member;
using rules::string_member;

// A cancelled exchange counts as unreachable here. detect tests its job after each exchange and
// returns nothing if that was cancelled, so this case is met only when the job still looked alive.
VersionFailure version_failure(const NetError& error) {
    switch (error.kind()) {
        case NetError::Kind::Network:
        case NetError::Kind::Cancelled: return VersionFailure::Unreachable;
        case NetError::Kind::NoAnswer:
        case NetError::Kind::Stalled: return VersionFailure::TimedOut;
        default: return VersionFailure::Failed;
    }
}

std::expected<std::string, VersionFailure> version_of(const std::string& answer) {
    const auto root = json::parse(answer);
    if (!root) return std::unexpected(VersionFailure::Failed);
    const std::string* version = string_member(*root, "version");
    if (version == nullptr) return std::unexpected(VersionFailure::Failed);
    return *version;
}

// Keeps "not known" apart from "no": an absent, non-array or empty capabilities list is
// Undetermined, and only a list with entries can answer No. So ["completion"] gives No,
// ["completion","vision"] gives Yes and [] gives Undetermined.
VisionSupport vision_of(const std::string& answer) {
    // Tested before parsing, so an answer with broken encoding stays Undetermined whatever its
    // capabilities say.
    if (!unicode::is_valid_utf8(answer)) return VisionSupport::Undetermined;
    const auto root = json::parse(answer);
    const json::Value* capabilities = root ? member(*root, "capabilities") : nullptr;
    const json::Array* list = capabilities != nullptr ? capabilities->array() : nullptr;
    if (list == nullptr || list->empty()) return VisionSupport::Undetermined;
    // Entries that are not strings are passed over rather than spoiling the list: [1,"vision"]
    // still gives Yes.
    const bool vision = std::ranges::any_of(*list, [](const json::Value& capability) {
        return capability.string() != nullptr && *capability.string() == "vision";
    });
    return vision ? VisionSupport::Yes : VisionSupport::No;
}

std::string show_body(std::string_view model) {
    json::Writer out(json::Layout::Compact);
    out.begin_object().key("model").string(model).end_object();
    return std::move(out).take();
}

// Asks for a streamed answer because pull learns of progress, errors and success only from the
// separate lines PullReader cuts out of it. The keys stand in ascending order, as json_post
// expects.
std::string pull_body(std::string_view model) {
    json::Writer out(json::Layout::Compact);
    out.begin_object().key("name").string(model).key("stream").boolean(true).end_object();
    return std::move(out).take();
}

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file. Symbolic links are followed.
bool names_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Works on ASCII alone and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty line is blank too, since the search then finds nothing.
bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}


// Cancelled alone does not say who cancelled, because the job and the deadline watcher both act
// through the exchange's token. The job is asked first, so its cancellation wins over a deadline
// that passed as well.
PullOutcome outcome_of(const NetError& error, const net::CancellationToken& job, bool deadline_passed) {
    if (error.kind() == NetError::Kind::Cancelled) {
        if (job.is_cancelled()) return PullOutcome::cancelled();
        if (deadline_passed) {
            // duration_cast drops any remainder; the constant's 3600 seconds become 60.
            const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(pull_overall_limit).count();
            return PullOutcome::failed(fmt::format("the download took longer than {} minutes", minutes));
        }
        return PullOutcome::cancelled();
    }
    if (error.kind() == NetError::Kind::Status) return PullOutcome::failed("Failed to start download");
    return PullOutcome::failed(errors::net_error_text(error));
}

}  // namespace

// ---- The exchange ----

std::optional<url::Url> api_url(std::string_view server_address, std::string_view api_path) {
    while (server_address.ends_with('/')) server_address.remove_suffix(1);
    return url::parse(fmt::format("{}/{}", server_address, api_path));
}

HttpRequest json_post(url::Url url, std::string body) {
    HttpRequest request(HttpMethod::Post, std::move(url));
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return request;
}

asio::awaitable<std::expected<std::string, NetError>> exchange(HttpRequest request, HttpClient& client,
                                                               const client::HostSet& allowed, size_t cap,
                                                               net::CancellationToken stop) {
    auto sent = co_await client::send(client, allowed, std::move(request), {}, stop);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    std::string buffer;
    // A send may succeed without handing over a response; that gives an empty answer, not an
    // error.
    if (!*sent) co_return buffer;
    bool too_large = false;
    auto read = co_await client::read_body(
        **sent,
        [&](std::string_view piece) {
            // Measured before appending, so the buffer never holds more than cap bytes. With a cap
            // of 10 and 6 bytes held, a piece of 4 is kept and a piece of 5 stops the read.
            if (buffer.size() + piece.size() > cap) {
                too_large = true;
                return client::Flow::Stop;
            }
            buffer.append(piece);
            return client::Flow::Continue;
        },
        stop);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // The flag is what tells an answer cut short by the callback from one that ended by itself;
    // without it the kept part would pass for the whole.
    if (too_large) co_return std::unexpected(NetError::ClientUnavailable{"an answer too large"});
    co_return buffer;
}

// An empty vector means a valid list without usable names, while none means the answer has no
// models array. Elements without a string name are skipped; duplicates stay.
std::optional<std::vector<std::string>> parse_tags(std::string_view answer) {
    const auto root = json::parse(answer);
    const json::Value* models = root ? member(*root, "models") : nullptr;
    if (models == nullptr || models->array() == nullptr) return std::nullopt;
    std::vector<std::string> names;
    for (const json::Value& element : *models->array()) {
        if (const std::string* name = string_member(element, "name")) names.push_back(*name);
    }
    return names;
}

// ---- The server check ----

asio::awaitable<std::optional<OllamaCheck>> detect(std::string server_address, uint64_t request_id,
                                                               net::CancellationToken job, DetectSeams seams) {
    if (job.is_cancelled()) co_return std::nullopt;
    OllamaCheck result;
    result.request = request_id;
    auto http = seams.client();
    // Without a client the caller still gets a result, holding the request id and otherwise the
    // defaults, because none is reserved for cancellation.
    if (!http) co_return result;
    const client::HostSet allowed = client::catalog_hosts(server_address);
    // Settled before the first request, so a result that ends at a version failure still says
    // whether the program was found.
    result.installed = seams.program_found ? seams.program_found() : program_found(program_places());

    // Each step ends the check with nothing once the job is cancelled.
    const auto ask = [&](std::optional<HttpRequest> request, size_t cap)
        -> asio::awaitable<std::optional<std::expected<std::string, NetError>>> {
        // A URL that could not be built becomes an ordinary exchange error, so callers have one
        // failure path. This lambda is a coroutine capturing by reference: the closure and the
        // captured locals must outlive each call, which holds because ask is a named local and its
        // calls are awaited at once.
        if (!request) co_return std::expected<std::string, NetError>(std::unexpect, NetError::InvalidUrl{});
        auto answer = co_await exchange(std::move(*request), *http, allowed, cap, job);
        // Tested after the exchange, so even a complete answer is dropped once the job is
        // cancelled. The outer optional carries cancellation, the inner expected carries success
        // or failure.
        if (job.is_cancelled()) co_return std::nullopt;
        co_return answer;
    };
    const auto get = [&](std::string_view path) -> std::optional<HttpRequest> {
        auto target = api_url(server_address, path);
        if (!target) return std::nullopt;
        return HttpRequest(HttpMethod::Get, std::move(*target));
    };

    auto version = co_await ask(get("api/version"), version_cap);
    if (!version) co_return std::nullopt;
    // A server that gives no usable version is not asked for its models, and the model list stays
    // empty.
    if (!*version) {
        result.version = std::unexpected(version_failure(version->error()));
        co_return result;
    }
    result.version = version_of(**version);
    if (!result.version) co_return result;

    auto tags = co_await ask(get("api/tags"), tags_cap);
    if (!tags) co_return std::nullopt;
    std::vector<std::string> names;
    // A failed or unreadable tags answer does not fail the check; it leaves a valid version with
    // no models.
    if (*tags) names = parse_tags(**tags).value_or(std::vector<std::string>{});
    // Cut before the loop, since each name costs a request: with 200 names the whole check sends
    // at most 202.
    if (names.size() > max_models) names.resize(max_models);

    for (std::string& name : names) {
        auto target = api_url(server_address, "api/show");
        std::optional<HttpRequest> request;
        // show_body must read the name here, before the push_back below moves it away.
        if (target) request = json_post(std::move(*target), show_body(name));
        auto details = co_await ask(std::move(request), show_cap);
        if (!details) co_return std::nullopt;
        // A failed details request costs only that model's vision answer; the model is still
        // listed.
        result.models.push_back({std::move(name), *details ? vision_of(**details) : VisionSupport::Undetermined});
    }
    co_return result;
}

std::string with_latest_tag(std::string_view name) {
    if (name.find(':') != std::string_view::npos) return std::string(name);
    return fmt::format("{}:latest", name);
}

// Both names are completed first, so "Qwen2.5" and "qwen2.5:LATEST" match: they are compared as
// "Qwen2.5:latest" and "qwen2.5:LATEST".
bool same_model(std::string_view a, std::string_view b) {
    const std::string left = with_latest_tag(a);
    const std::string right = with_latest_tag(b);
    return std::ranges::equal(left, right, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

ProgramPlaces program_places() {
    ProgramPlaces places;
    places.local_data = paths::local_data_folder();
    // getenv gives null for an unset variable, which must not reach the string. The text is copied
    // at once, as a later change of the environment may invalidate the pointer.
    if (const char* path = std::getenv("PATH")) places.path_variable = path;
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    places.data_dirs_variable = std::string(data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : default_data_dirs);
    return places;
}

namespace {

constexpr std::string_view program_name = "ollama";

bool in_data_folder(const std::filesystem::path& folder) {
    return names_file(folder / "Programs" / "Ollama" / program_name) || names_file(folder / "Ollama" / program_name);
}

// Relative and empty entries would depend on the current folder: skipped.
std::vector<std::filesystem::path> absolute_entries(const std::optional<std::string>& list) {
    std::vector<std::filesystem::path> entries;
    if (!list) return entries;
    for (const std::string& entry : split_path_list(*list)) {
        // The list ":bin:/usr/bin" splits into "", "bin" and "/usr/bin", and only the last is
        // kept.
        if (!entry.empty() && entry.front() == '/') entries.emplace_back(entry);
    }
    return entries;
}

}  // namespace

// A PATH entry must hold the program directly, whereas data folders are searched through their
// Ollama subfolders. The first hit ends the search.
bool program_found(const ProgramPlaces& places) {
    if (places.local_data && in_data_folder(*places.local_data)) return true;
    for (const auto& entry : absolute_entries(places.path_variable)) {
        if (names_file(entry / program_name)) return true;
    }
    return std::ranges::any_of(absolute_entries(places.data_dirs_variable), in_data_folder);
}

std::vector<std::string> split_windows_path_list(std::string_view text) {
    // Starting with one entry keeps back() valid from the first character, so empty text gives one
    // empty entry. The text "a;b";c gives a;b and c; after an unclosed quote the rest stays in one
    // entry.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

std::vector<std::string> split_path_list(std::string_view text) {
    // Empty entries are kept here, so "a::b" gives "a", "" and "b"; absolute_entries drops them
    // later.
    std::vector<std::string> entries(1);
    for (const char c : text) {
        if (c == ':') {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

// ---- The model download ----

std::optional<PullLine> interpret_line(std::string_view line) {
    if (is_blank_line(line)) return std::nullopt;
    const auto root = json::parse(line);
    if (!root || root->object() == nullptr || root->object()->empty()) return std::nullopt;
    const auto text_of = [](const json::Value* value) {
        return value != nullptr && value->string() != nullptr ? *value->string() : std::string();
    };
    // The presence of error outranks every other member, and an error that is not a string still
    // counts, with empty text.
    if (const json::Value* error = member(*root, "error")) return PullLine::Error{text_of(error)};
    const json::Value* total = member(*root, "total");
    const json::Value* completed = member(*root, "completed");
    const json::Value* status = member(*root, "status");
    // Both counts must be unsigned integers to make progress. With total 10 but no completed, the
    // line falls through to a plain Status; with both counts but no status, it is Progress with
    // empty text.
    if (total != nullptr && completed != nullptr && total->unsigned_integer() != nullptr &&
        completed->unsigned_integer() != nullptr) {
        return PullLine::Progress{text_of(status), *completed->unsigned_integer(), *total->unsigned_integer()};
    }
    if (status != nullptr) return PullLine::Status{text_of(status)};
    return std::nullopt;
}

uint8_t percent(uint64_t completed, uint64_t total) {
    if (total == 0) return 0;
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    // Multiplying first keeps the fraction: 1 of 3 gives 100 / 3 = 33. Above most / 100 the
    // product would wrap round to a small number, so it is held at the maximum.
    const uint64_t scaled = completed > most / 100 ? most : completed * 100;
    // The limit is applied before narrowing: 300 completed of 100 would be 300, which as uint8_t
    // would turn into 44.
    return static_cast<uint8_t>(std::min<uint64_t>(scaled / total, 100));
}

std::vector<PullLine> PullReader::feed(std::string_view piece) {
    std::vector<PullLine> lines;
    // The last piece ended in CR and its line was already completed, so an LF opening this piece
    // belongs to that line end.
    if (skip_lf_) {
        skip_lf_ = false;
        if (piece.starts_with('\n')) piece.remove_prefix(1);
    }
    while (!piece.empty()) {
        const size_t end = piece.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            // The rest of an overlong line is thrown away until its line end arrives, which
            // complete then uses to clear the flag.
            if (overflowed_) return lines;
            if (line_.size() + piece.size() > line_limit_) {
                // Swapping with an empty string gives the memory back, where clear() may keep the
                // capacity.
                std::string().swap(line_);
                overflowed_ = true;
            } else {
                line_.append(piece);
            }
            return lines;
        }
        // This view points into the caller's bytes, so it stays valid when remove_prefix shortens
        // piece. For "a\r\nb" end is 1, consumed is 2, "a" is completed and "b" waits in line_.
        const std::string_view bytes = piece.substr(0, end);
        size_t consumed = 1;
        if (piece[end] == '\r') {
            if (end + 1 < piece.size() && piece[end + 1] == '\n') {
                consumed = 2;
            } else if (end + 1 == piece.size()) {
                skip_lf_ = true;
            }
        }
        piece.remove_prefix(end + consumed);
        complete(bytes, lines);
    }
    return lines;
}

void PullReader::complete(std::string_view bytes, std::vector<PullLine>& lines) {
    // This is the end of a line feed has already given up on. Only the flag needs resetting, as
    // line_ was emptied then.
    if (overflowed_) {
        overflowed_ = false;
        return;
    }
    // The final stretch can also break the limit: with a limit of 8, 5 bytes held and 4 new ones
    // drop the line. Its end has been reached, so overflowed_ stays false and the next line is
    // read normally.
    if (line_.size() + bytes.size() > line_limit_) {
        std::string().swap(line_);
        return;
    }
    std::string text = std::move(line_);
    // A moved-from string has unspecified content, so it is cleared before the next line collects
    // in it.
    line_.clear();
    text.append(bytes);
    std::string_view view = text;
    if (at_start_) {
        at_start_ = false;
        if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
    }
    auto line = interpret_line(view);
    if (!line) return;
    // Only a Status line with exactly this text counts. The flag is never reset, so pull can ask
    // for it after the body has ended.
    if (const auto* status = std::get_if<PullLine::Status>(&line->value); status != nullptr && status->text == "success") {
        succeeded_ = true;
    }
    lines.push_back(std::move(*line));
}

// Compares the step as it would be shown, not the raw counts: 101 and 109 of 1000 both give 10
// percent, so the second yields nothing. A Status carries no percent, which differs from 0
// percent.
std::optional<OllamaPullStep> PullReader::progress(const PullLine& line, uint64_t request_id) {
    std::pair<std::string, std::optional<uint8_t>> step;
    if (const auto* progress = std::get_if<PullLine::Progress>(&line.value)) {
        step = {progress->status, percent(progress->completed, progress->total)};
    } else if (const auto* status = std::get_if<PullLine::Status>(&line.value)) {
        step = {status->text, std::nullopt};
    } else {
        return std::nullopt;
    }
    // An empty last_posted_ equals no step, so the first one is always returned.
    if (last_posted_ == step) return std::nullopt;
    last_posted_ = step;
    return OllamaPullStep{step.first, step.second, request_id};
}

asio::awaitable<std::optional<PullOutcome>> pull(std::string server_address, std::string model, uint64_t request_id,
                                                 net::CancellationToken job, PullStepSink on_step, PullSeams seams) {
    if (job.is_cancelled()) co_return std::nullopt;
    auto http = seams.client();
    if (!http) co_return PullOutcome::failed("the network runtime is unavailable");
    const client::HostSet allowed = client::catalog_hosts(server_address);
    auto target = api_url(server_address, "api/pull");
    if (!target) co_return PullOutcome::failed("Failed to start download");
    HttpRequest request = json_post(std::move(*target), pull_body(model));
    request.stall_limit = seams.stall_limit;

    // The download races the overall limit: the watcher cancels the exchange's own token.
    const net::CancellationToken exchange_token = job.child();
    // Must stay alive until the body is read: the limit covers sending and reading together,
    // counted from this point.
    const net::DeadlineWatch watch(co_await asio::this_coro::executor, net::Clock::now() + seams.overall_limit,
                                   exchange_token);

    auto sent = co_await client::send(*http, allowed, std::move(request), {}, exchange_token);
    if (!sent) co_return outcome_of(sent.error(), job, watch.passed());
    if (!*sent) co_return PullOutcome::failed("Error: incomplete download");

    PullReader reader;
    std::optional<std::string> error_line;
    auto read = co_await client::read_body(
        **sent,
        [&](std::string_view piece) {
            for (const PullLine& line : reader.feed(piece)) {
                if (const auto* error = std::get_if<PullLine::Error>(&line.value)) {
                    // Lines after the error in the same piece are not reported, and the read
                    // stops.
                    error_line = error->text;
                    return client::Flow::Stop;
                }
                if (auto progress = reader.progress(line, request_id)) on_step(std::move(*progress));
            }
            return client::Flow::Continue;
        },
        exchange_token);
    // The order decides the outcome. The server's own error comes first, so that a read ended by
    // Stop cannot hide it; a failed read comes next, even after a success line. A body that merely
    // ends is not enough: without the success status the download counts as incomplete.
    if (error_line) co_return PullOutcome::failed(fmt::format("Error: {}", *error_line));
    if (!read) co_return outcome_of(read.error(), job, watch.passed());
    if (reader.succeeded()) co_return PullOutcome::done();
    co_return PullOutcome::failed("Error: incomplete download");
}

}  // namespace vellumary::providers::ollama_setup
