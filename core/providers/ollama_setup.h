// The local Ollama server's own API: joining the server address with an API path, one bounded
// exchange, the tags answer, the server check with its model inventory, and the model download
// with its progress lines. The program only looks and asks; it never starts, stops or installs
// the server.
#pragma once

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/providers/ollama_report.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary::providers::ollama_setup {

inline constexpr size_t version_cap = 1'048'576;
inline constexpr size_t tags_cap = 8'388'608;
inline constexpr size_t show_cap = 1'048'576;
inline constexpr size_t max_models = 200;
inline constexpr std::chrono::seconds pull_stall_limit{600};
inline constexpr std::chrono::seconds pull_overall_limit{3600};

// ---- The exchange ----

// The address without its trailing "/"s, one "/", the path; none when that is no absolute URL.
// Scheme and host are checked only when the request is sent.
[[nodiscard]] std::optional<url::Url> api_url(std::string_view server_address, std::string_view api_path);

// POST with the one header content-type: application/json and `body`, compact JSON whose
// members the caller wrote in ascending order.
[[nodiscard]] HttpRequest json_post(url::Url url, std::string body);

// The whole answer, at most `cap` bytes (one byte more: NetError::ClientUnavailable "an answer
// too large"). The exchange is never cancelled from inside; `stop` lets its caller drop it.
[[nodiscard]] asio::awaitable<std::expected<std::string, NetError>> exchange(HttpRequest request, HttpClient& client,
                                                                             const client::HostSet& allowed, size_t cap,
                                                                             net::CancellationToken stop = {});

// The `name`s of the `models` array in the answer's order; none when the answer is no model list.
[[nodiscard]] std::optional<std::vector<std::string>> parse_tags(std::string_view answer);

// ---- The server check ----

using ClientSource = std::function<std::expected<std::reference_wrapper<HttpClient>, NetError>()>;

struct DetectSeams {
    ClientSource client = client::shared;
    std::function<bool()> program_found;  // empty: the file search of this computer
};

// The check's result, or none when the job was cancelled.
[[nodiscard]] asio::awaitable<std::optional<OllamaCheck>> detect(std::string server_address,
                                                                             uint64_t request_id,
                                                                             net::CancellationToken job,
                                                                             DetectSeams seams = {});

// "qwen2.5" -> "qwen2.5:latest"; a name holding ":" stays.
[[nodiscard]] std::string with_latest_tag(std::string_view name);
// Equal after with_latest_tag, ASCII letters compared without regard to case.
[[nodiscard]] bool same_model(std::string_view a, std::string_view b);

// Where the program file is looked for. On this platform the program is "ollama": first in the
// local data folder's "Programs/Ollama" and "Ollama", then in each absolute PATH entry, then in
// the same two folders of each absolute entry of the system's data folders ($XDG_DATA_DIRS).
struct ProgramPlaces {
    std::optional<std::filesystem::path> local_data;
    std::optional<std::string> path_variable;
    std::optional<std::string> data_dirs_variable;
};
// Used when $XDG_DATA_DIRS is unset or empty.
inline constexpr std::string_view default_data_dirs = "/usr/local/share/:/usr/share/";
[[nodiscard]] ProgramPlaces program_places();
[[nodiscard]] bool program_found(const ProgramPlaces& places);

// The Windows rules for PATH: ";" separates entries, a double-quoted stretch may hold ";" and
// loses its quotes. Kept as a pure rule; this platform's PATH is split by ":".
[[nodiscard]] std::vector<std::string> split_windows_path_list(std::string_view text);
[[nodiscard]] std::vector<std::string> split_path_list(std::string_view text);

// ---- The model download ----

struct PullLine {
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Progress {
        std::string status;
        uint64_t completed = 0;
        uint64_t total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Status {
        std::string text;
        friend bool operator==(const Status&, const Status&) = default;
    };
    using Value = std::variant<Error, Progress, Status>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    PullLine(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    friend bool operator==(const PullLine&, const PullLine&) = default;

    Value value;
};

// The meaning of one complete line; none for a line that means nothing.
[[nodiscard]] std::optional<PullLine> interpret_line(std::string_view line);

// completed x 100 / total, whole, at most 100; 0 when total is 0.
[[nodiscard]] uint8_t percent(uint64_t completed, uint64_t total);

// The reading state of one download: splits pieces into lines (CR, LF or CR LF, split anywhere),
// keeps at most `line_limit` bytes of a line and drops longer lines whole, removes a byte-order
// mark before the first line.
class PullReader {
public:
    static constexpr size_t standard_line_limit = 1'048'576;

    explicit PullReader(size_t line_limit = standard_line_limit) : line_limit_(line_limit) {}

    // The meaningful lines completed by this piece, in order; a "success" status is noted.
    [[nodiscard]] std::vector<PullLine> feed(std::string_view piece);

    // The progress event a Progress or Status line stands for, unless it equals the last one
    // posted; then none.
    [[nodiscard]] std::optional<OllamaPullStep> progress(const PullLine& line, uint64_t request_id);

    [[nodiscard]] bool succeeded() const { return succeeded_; }

private:
    void complete(std::string_view bytes, std::vector<PullLine>& lines);

    std::string line_;
    size_t line_limit_;
    bool skip_lf_ = false;
    bool overflowed_ = false;
    bool at_start_ = true;
    bool succeeded_ = false;
    std::optional<std::pair<std::string, std::optional<uint8_t>>> last_posted_;
};

using PullStepSink = std::function<void(OllamaPullStep)>;

struct PullSeams {
    ClientSource client = client::shared;
    std::chrono::nanoseconds stall_limit = pull_stall_limit;
    std::chrono::nanoseconds overall_limit = pull_overall_limit;
};

// Hands each change of step or percent to `on_step` while it runs; gives the outcome, or none
// when the job was cancelled before the start.
[[nodiscard]] asio::awaitable<std::optional<PullOutcome>> pull(std::string server_address, std::string model,
                                                               uint64_t request_id, net::CancellationToken job,
                                                               PullStepSink on_step, PullSeams seams = {});

}  // namespace vellumary::providers::ollama_setup
