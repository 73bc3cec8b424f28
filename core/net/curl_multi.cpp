#include "core/net/curl_multi.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>

namespace vellumary::client::detail {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return lower;
}

// Header values may hold keys: curl's copies are wiped in place.
void wipe_lines(curl_slist* list) {
    for (auto* item = list; item; item = item->next) {
        if (item->data) explicit_bzero(item->data, std::strlen(item->data));
    }
}

// `name` is lower case; the request's names may be in any case.
bool has_header(const HttpRequest& request, std::string_view name) {
    return std::ranges::any_of(request.headers, [name](const Header& header) { return lower_ascii(header.name) == name; });
}

// The status of a line "HTTP/1.1 200 OK" or "HTTP/2 429"; 0 when it holds none.
uint16_t status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
    uint16_t status = 0;
    for (char c : status_line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        status = static_cast<uint16_t>(status * 10 + (c - '0'));
    }
    return status;
}

const CurlLibrary& opened_curl() {
    const auto& library = curl_library();
    if (!library) throw std::runtime_error(library.error());
    return *library;
}

}  // namespace

Transfer::Transfer(CurlMulti& multi, HttpRequest request)
    : multi_(multi), url_(std::move(request.url)), body_(std::move(request.body)), deadline_timer_(multi.strand()) {
    const CurlLibrary& curl = multi.curl();
    easy_ = curl.easy_init();
    if (!easy_) return;
    const auto& settings = multi.settings();
    curl.easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl.easy_setopt(easy_, CURLOPT_URL, url_.text().c_str());
    curl.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 0L);
    curl.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl.easy_setopt(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_connections.count()));
    curl.easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl.easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    if (!settings.use_proxies) {
        curl.easy_setopt(easy_, CURLOPT_PROXY, "");
        curl.easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    }
    if (!settings.ca_file.empty()) curl.easy_setopt(easy_, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl.easy_setopt(easy_, CURLOPT_WRITEDATA, this);

    switch (request.method) {
        case HttpMethod::Get: curl.easy_setopt(easy_, CURLOPT_HTTPGET, 1L); break;
        case HttpMethod::Head: curl.easy_setopt(easy_, CURLOPT_NOBODY, 1L); break;
        case HttpMethod::Post:
            curl.easy_setopt(easy_, CURLOPT_POST, 1L);
            curl.easy_setopt(easy_, CURLOPT_POSTFIELDS, body_ ? body_->data() : "");
            curl.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_ ? body_->size() : 0));
            break;
    }
    // Only the request's own headers: curl's defaults that it would add on its own are removed.
    for (const auto& header : request.headers) {
        std::string line = header.name + ": ";
        line.append(header.value.view());
        header_list_ = curl.slist_append(header_list_, line.c_str());
        explicit_bzero(line.data(), line.size());
    }
    for (const char* removed : {"Accept:", "Expect:"}) header_list_ = curl.slist_append(header_list_, removed);
    if (request.method == HttpMethod::Post && !has_header(request, "content-type")) {
        header_list_ = curl.slist_append(header_list_, "Content-Type:");
    }
    curl.easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

const char* Transfer::result_text() const { return multi_.curl().easy_strerror(result); }

Transfer::~Transfer() {
    multi_.stop(*this);  // on the strand: the last owner is the exchange or CurlMulti::release
    if (easy_) multi_.curl().easy_cleanup(easy_);
    wipe_lines(header_list_);
    multi_.curl().slist_free_all(header_list_);
}

bool Transfer::header_lines_hold(std::string_view text) const {
    for (auto* item = header_list_; item; item = item->next) {
        if (item->data && std::string_view(item->data).find(text) != std::string_view::npos) return true;
    }
    return false;
}

// Emptied lines stay in the list, which curl still names, and are freed with it.
void Transfer::wipe_header_lines() { wipe_lines(header_list_); }

asio::awaitable<bool> Transfer::wait(Clock::time_point deadline) {
    deadline_ = deadline;
    if (!armed_for_ || *armed_for_ > deadline) arm_deadline();
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [this](auto waiter) {
            if (auto slot = asio::get_associated_cancellation_slot(waiter); slot.is_connected()) {
                // An aborted task is cancelled from its own strand.
                slot.assign([strand = multi_.strand(), weak = weak_from_this()](asio::cancellation_type) {
                    asio::post(strand, [weak] {
                        if (auto transfer = weak.lock()) transfer->resume_waiter(true);
                    });
                });
            }
            multi_.park(*this, std::move(waiter));
        },
        asio::use_awaitable);
}

void Transfer::wake() { multi_.unpark(*this, true); }

void Transfer::arm_deadline() {
    armed_for_ = deadline_;
    // A wait this replaces ends aborted and does nothing.
    deadline_timer_.expires_at(deadline_);
    deadline_timer_.async_wait([weak = weak_from_this()](std::error_code error) {
        if (error) return;
        if (auto transfer = weak.lock()) transfer->on_deadline();
    });
}

void Transfer::on_deadline() {
    armed_for_.reset();
    if (!multi_.parked(*this)) return;
    if (Clock::now() < deadline_) {
        arm_deadline();  // the wait now pending was given a later deadline
        return;
    }
    resume_waiter(false);
}

void Transfer::resume_waiter(bool woken) {
    multi_.unpark(*this, woken);
    multi_.resume_ready();
}

std::optional<std::string_view> Transfer::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

void Transfer::go_on() {
    if (paused_) multi_.resume(*this);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {  // a new head: a 1xx one before it is forgotten
        transfer.headers.clear();
        transfer.status = status_of(line);
    } else if (line.empty()) {
        if (transfer.status >= 200 && !transfer.head_complete) {
            transfer.head_complete = true;
            transfer.wipe_header_lines();
            transfer.wake();
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
        transfer.headers.emplace_back(lower_ascii(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (transfer.piece) {
        transfer.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer.piece.emplace(data, size * count);
    transfer.wake();
    return size * count;
}

CurlMulti::CurlMulti(asio::io_context& io, CurlSettings settings)
    : curl_(opened_curl()), settings_(std::move(settings)), strand_(asio::make_strand(io)), timer_(strand_) {
    multi_ = curl_.multi_init();
    if (!multi_) throw std::runtime_error("the transfer set could not be made");
    curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
    curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
    curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
    std::promise<void> finished;
    asio::post(strand_, [this, &finished] {
        *closed_ = true;
        timer_.cancel();
        // Readers still waiting are dropped, their transfers taken out of curl first.
        for (auto& [transfer, waiter] : parked_) stop(*transfer);
        parked_.clear();
        for (auto& [fd, socket] : sockets_) {
            socket->removed = true;
            socket->descriptor.release();  // curl owns and closes its sockets
        }
        curl_.multi_cleanup(multi_);
        sockets_.clear();
        finished.set_value();
    });
    finished.get_future().wait();
}

void CurlMulti::start(const std::shared_ptr<Transfer>& transfer) {
    if (curl_.multi_add_handle(multi_, transfer->easy_) != CURLM_OK) {
        transfer->done = true;
        transfer->result = CURLE_FAILED_INIT;
        return;
    }
    transfer->added_ = true;
}

void CurlMulti::stop(Transfer& transfer) {
    if (!transfer.added_) return;
    curl_.multi_remove_handle(multi_, transfer.easy_);
    transfer.added_ = false;
    transfer.paused_ = false;
}

void CurlMulti::resume(Transfer& transfer) {
    transfer.paused_ = false;
    curl_.easy_pause(transfer.easy_, CURLPAUSE_CONT);  // may hand the next piece over at once
    collect_done();
    // A reader calls this: the others it woke resume after it.
    if (!ready_.empty()) asio::post(strand_, [this] { resume_ready(); });
}

void CurlMulti::link_cancellation(const std::shared_ptr<Transfer>& transfer, const CancellationToken& token) {
    std::weak_ptr<Transfer> weak = transfer;
    transfer->cancel_links.push_back(token.on_cancel([this, weak] {
        asio::post(strand_, [this, weak] {
            auto cancelled = weak.lock();
            if (!cancelled) return;
            cancelled->cancelled = true;
            stop(*cancelled);
            cancelled->resume_waiter(true);
        });
    }));
}

void CurlMulti::park(Transfer& transfer, Waiter waiter) {
    parked_.insert_or_assign(&transfer, std::move(waiter));
}

void CurlMulti::unpark(Transfer& transfer, bool woken) {
    const auto found = parked_.find(&transfer);
    if (found == parked_.end()) return;
    ready_.emplace_back(std::move(found->second), woken);
    parked_.erase(found);
}

void CurlMulti::resume_ready() {
    while (!ready_.empty()) {
        for (auto& [waiter, woken] : std::exchange(ready_, {})) waiter(woken);
    }
}

void CurlMulti::release(std::shared_ptr<Transfer> transfer) {
    if (!transfer) return;
    asio::post(strand_, [this, transfer = std::move(transfer)]() mutable {
        transfer->cancel_links.clear();
        stop(*transfer);
        transfer.reset();
    });
}

int CurlMulti::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& multi = *static_cast<CurlMulti*>(self);
    auto found = multi.sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (found != multi.sockets_.end()) {
            found->second->removed = true;
            found->second->descriptor.release();
            multi.sockets_.erase(found);
        }
        return 0;
    }
    if (found == multi.sockets_.end()) {
        found = multi.sockets_.emplace(fd, std::make_shared<Socket>(multi.strand_, fd)).first;
    }
    found->second->wanted = what;
    multi.watch(found->second, fd);
    return 0;
}

void CurlMulti::watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
        socket->reading = true;
        socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, socket, fd](std::error_code error) {
            socket->reading = false;
            if (error || socket->removed) return;
            act(fd, CURL_CSELECT_IN);
            if (!socket->removed) watch(socket, fd);
        });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
        socket->writing = true;
        socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [this, socket, fd](std::error_code error) {
            socket->writing = false;
            if (error || socket->removed) return;
            act(fd, CURL_CSELECT_OUT);
            if (!socket->removed) watch(socket, fd);
        });
    }
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
    auto& multi = *static_cast<CurlMulti*>(self);
    if (timeout_ms < 0) {
        multi.timer_.cancel();
        return 0;
    }
    multi.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    multi.timer_.async_wait([&multi, closed = multi.closed_](std::error_code error) {
        if (!error && !*closed) multi.act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

void CurlMulti::act(curl_socket_t fd, int events) {
    int running = 0;
    curl_.multi_socket_action(multi_, fd, events, &running);
    collect_done();
    resume_ready();
}

void CurlMulti::collect_done() {
    int left = 0;
    while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_.easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (!transfer) continue;
        transfer->done = true;
        transfer->result = message->data.result;
        transfer->error_detail = transfer->error_buffer_;
        transfer->wake();
    }
}

}  // namespace vellumary::client::detail
