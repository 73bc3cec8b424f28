// The transfers of one HTTP client: a curl multi handle whose sockets and timer are watched on
// the network run time, all curl calls made on one strand. Internal to the HTTP client.
#pragma once

#include "core/net/cancellation.h"
#include "core/net/curl_library.h"
#include "core/net/http_request.h"
#include "core/net/timer.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::client::detail {

using Strand = asio::strand<asio::io_context::executor_type>;
using net::CancellationToken;
using net::Clock;
using net::Registration;

struct CurlSettings {
    bool use_proxies = true;  // false: no configured and no environment proxy
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::seconds idle_connections{90};
    std::string ca_file;  // empty: the system's trust store
};

class CurlMulti;

// A reader waiting on a transfer: called with true when woken, false at its deadline.
using Waiter = std::move_only_function<void(bool)>;

// One request in flight. Every member is touched on the multi's strand only.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(CurlMulti& multi, HttpRequest request);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    [[nodiscard]] bool valid() const { return easy_ != nullptr; }
    [[nodiscard]] const url::Url& url() const { return url_; }
    [[nodiscard]] CurlMulti& multi() { return multi_; }
    // Curl's text for `result`.
    [[nodiscard]] const char* result_text() const;
    // Whether the header lines handed to curl still hold `text`: once the answer's head has come,
    // the request is never sent again and the lines, keys among them, are wiped.
    [[nodiscard]] bool header_lines_hold(std::string_view text) const;

    // Waits on the strand until something changes or the deadline passes; true when woken.
    [[nodiscard]] asio::awaitable<bool> wait(Clock::time_point deadline);
    // Resumes the waiting reader, if any, once the strand is out of curl's calls.
    void wake();

    // The head of the final answer (after any 1xx).
    bool head_complete = false;
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, raw values
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

    // At most one piece waits here; curl, once it has the next one, is paused until `go_on`.
    std::optional<std::string> piece;
    [[nodiscard]] std::optional<std::string> take_piece() { return std::exchange(piece, std::nullopt); }
    // After a piece was taken: lets curl hand over the next one, which it may do at once.
    void go_on();

    bool done = false;
    CURLcode result = CURLE_OK;
    std::string error_detail;
    bool cancelled = false;

    std::vector<Registration> cancel_links;  // every token that ends this transfer

private:
    friend class CurlMulti;
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);

    CurlMulti& multi_;
    url::Url url_;
    std::optional<std::string> body_;
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    // The deadline timer stays armed across waits and is set again only when a wait needs it
    // earlier, so that a wait costs no timer change while pieces keep coming.
    void arm_deadline();
    void wipe_header_lines();
    void on_deadline();
    // On the strand, outside curl's calls.
    void resume_waiter(bool woken);

    bool paused_ = false;
    bool added_ = false;
    Clock::time_point deadline_{};
    std::optional<Clock::time_point> armed_for_;  // when the pending deadline wait ends
    asio::steady_timer deadline_timer_;
};

class CurlMulti {
public:
    // Throws std::runtime_error with curl's text when the library cannot be opened or the multi
    // handle cannot be made.
    CurlMulti(asio::io_context& io, CurlSettings settings);
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;
    ~CurlMulti();  // waits for the strand; never call it on a thread of the run time

    [[nodiscard]] Strand& strand() { return strand_; }
    [[nodiscard]] const CurlSettings& settings() const { return settings_; }
    [[nodiscard]] const CurlLibrary& curl() const { return curl_; }

    // On the strand.
    void start(const std::shared_ptr<Transfer>& transfer);
    void stop(Transfer& transfer);
    void resume(Transfer& transfer);

    // On the strand: the transfer stops at once when the token is cancelled.
    void link_cancellation(const std::shared_ptr<Transfer>& transfer, const CancellationToken& token);
    // From any thread: removes and frees the transfer on the strand.
    void release(std::shared_ptr<Transfer> transfer);

    // On the strand: keeps the transfer's reader until `unpark`.
    void park(Transfer& transfer, Waiter waiter);
    [[nodiscard]] bool parked(const Transfer& transfer) const { return parked_.contains(&transfer); }
    // On the strand, from curl's callbacks too: the parked reader, if any, is resumed with `woken`
    // by `resume_ready`.
    void unpark(Transfer& transfer, bool woken);
    // On the strand, outside curl's calls: resumes the readers unparked, here and now, so that a
    // piece reaches its reader on the thread that took it from the socket.
    void resume_ready();

private:
    struct Socket {
        explicit Socket(Strand& strand, curl_socket_t fd) : descriptor(strand, fd) {}
        asio::posix::stream_descriptor descriptor;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
        bool removed = false;
    };

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);
    void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd);
    void act(curl_socket_t fd, int events);
    void collect_done();

    const CurlLibrary& curl_;
    CurlSettings settings_;
    Strand strand_;
    asio::steady_timer timer_;
    // Shared with the timer's waits: one that had already ended as the set closed still runs, on
    // the strand, after the set is gone.
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
    std::map<Transfer*, Waiter, std::less<>> parked_;  // by the transfer each waits on
    std::vector<std::pair<Waiter, bool>> ready_;
};

}  // namespace vellumary::client::detail
