/*
 * Asks the update endpoint for a release, again and again until stopped. check sends one GET under
 * a deadline, reads a size-capped body and parses it, turning failures into an UpdateError.
 * after_check maps that outcome to a next step, and check_loop carries it out: it reports a newer
 * release or logs a line, then waits for the chosen delay.
 */
#include "core/update/check.h"

// g++ 12 at -O2 reports the error variant moved through the coroutine frame as uninitialised
// (a false positive of its flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <asio/this_coro.hpp>


#include <fmt/format.h>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "core/net/timer.h"
#include "core/base/unicode.h"

namespace vellumary::update {

namespace {

constexpr std::string_view target = "vellumary_core::update";

bool is_form_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}


UpdateError from_net_error(const NetError& error, bool deadline_passed) {
    switch (error.kind()) {
        case NetError::Kind::NoAnswer:
        case NetError::Kind::Stalled: return UpdateError::Timeout{};
        case NetError::Kind::Cancelled:
            // The deadline and an outside stop both surface as Cancelled, so only this flag tells
            // them apart; a stop falls through to Network.
            if (deadline_passed) return UpdateError::Timeout{};
            break;
        case NetError::Kind::Status: {
            const uint16_t status = error.get_if<NetError::Status>()->status;
            // Kept apart from other statuses because after_check treats it as a valid answer, not
            // as a failure.
            if (status == 404) return UpdateError::NoRelease{};
            return UpdateError::Http{status};
        }
        default: break;
    }
    return UpdateError::Network{errors::net_error_text(error)};
}

// The body up to the cap; `too_long` when it went past it.
asio::awaitable<std::expected<std::string, NetError>> read_capped(client::Answer& answer, bool& too_long,
                                                                   net::CancellationToken token) {
    std::string body;
    auto read = co_await client::read_body(
        answer,
        [&](std::string_view piece) {
            // Tested before appending, so the body never exceeds the cap and one of exactly
            // max_body_bytes passes. After a stop the string holds only the pieces before the
            // limit, so the caller must look at too_long before using it.
            if (body.size() + piece.size() > max_body_bytes) {
                too_long = true;
                return client::Flow::Stop;
            }
            body.append(piece);
            return client::Flow::Continue;
        },
        std::move(token));
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return body;
}

using Outcome = std::expected<Release, UpdateError>;

Outcome failure(UpdateError error) { return std::unexpected(std::move(error)); }

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    // Unsigned, so bytes from 0x80 up format as two hex digits: "é" (C3 A9) becomes "%C3%A9".
    for (const unsigned char c : text) {
        if (is_form_safe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string request_address(const CheckSettings& settings, std::string_view version, std::string_view language) {
    std::string_view base = unicode::trim(settings.base);
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/api/updatecheck?name={}&platform={}&architecture={}&currentVersion={}&lang={}", base,
                       form_encode("Vellumary"), form_encode(settings.platform), form_encode(settings.architecture),
                       form_encode(version), form_encode(language));
}

std::string_view interface_language() {
    // Clamped so that an out-of-range language setting still picks an existing row.
    const auto index = std::min<size_t>(i18n::current_language(), i18n::last_index);
    return i18n::LANGUAGE_ROWS[index].code;
}

// settings is held by reference across suspensions, so it must outlive the awaited call;
// check_loop ensures this by owning its input.
asio::awaitable<std::expected<Release, UpdateError>> check(const CheckSettings& settings, std::string version,
                                                           net::CancellationToken stop) {
    const std::string_view language = interface_language();
    auto http = settings.client();
    if (!http) co_return failure(UpdateError::Network{errors::net_error_text(http.error())});
    auto address = url::parse(request_address(settings, version, language));
    if (!address) co_return failure(UpdateError::Network{"invalid address"});
    client::HostSet hosts;
    if (auto added = client::add_host(hosts, address->text()); !added) {
        co_return failure(UpdateError::Network{errors::net_error_text(added.error())});
    }

    // A child token lets the deadline end this exchange alone, while a cancelled `stop` still
    // reaches it. Were the deadline to cancel `stop` itself, check_loop would quit after its first
    // timeout.
    const net::CancellationToken exchange = stop.child();
    // Has to stay in scope until the body is read, because the one deadline covers both sending
    // and reading.
    const net::DeadlineWatch watch(co_await asio::this_coro::executor, net::Clock::now() + settings.deadline, exchange);

    auto sent = co_await client::send(*http, hosts, HttpRequest(HttpMethod::Get, std::move(*address)), {}, exchange);
    if (!sent) co_return failure(from_net_error(sent.error(), watch.passed()));
    // The result may hold no answer even without an error, and **sent below relies on one being
    // there.
    if (!*sent) co_return failure(UpdateError::Unreadable{});
    bool too_long = false;
    auto body = co_await read_capped(**sent, too_long, exchange);
    if (!body) co_return failure(from_net_error(body.error(), watch.passed()));
    // Comes before parsing, so a body broken off at the cap is never read as a release.
    if (too_long) co_return failure(UpdateError::Unreadable{});
    auto release = read_release(*body);
    if (!release) co_return failure(UpdateError::Unreadable{});
    co_return std::move(*release);
}

NextStep after_check(const std::expected<Release, UpdateError>& outcome, std::string_view running) {
    if (outcome) {
        // The log line stays empty here because check_loop calls on_newer instead of logging when
        // a release is set.
        if (outcome->is_newer_than(running)) return {*outcome, {}, after_answer};
        return {std::nullopt, fmt::format("update check: {} is the latest version", running), after_answer};
    }
    if (std::holds_alternative<UpdateError::NoRelease>(outcome.error().value)) {
        return {std::nullopt, "update check: no release published", after_answer};
    }
    // The interval in this text is written out by hand, so it must be changed together with
    // after_failure.
    return {std::nullopt, fmt::format("update check failed ({}), next in 15 min", outcome.error().debug()),
            after_failure};
}

// Takes its input by value, so the coroutine frame owns the settings, versions and callbacks
// through every wait.
asio::awaitable<void> check_loop(LoopInput input) {
    std::chrono::nanoseconds delay = input.start_delay;
    for (;;) {
        if (input.on_wait) input.on_wait(delay);
        const bool waited = co_await net::sleep_for(delay, input.stop);
        if (!waited) co_return;
        auto outcome = co_await check(input.settings, input.request_version, input.stop);
        // A stop during the check can look like a network failure; leaving here avoids logging it
        // or calling on_newer after the stop.
        if (input.stop.is_cancelled()) co_return;
        NextStep next = after_check(outcome, input.compare_version);
        if (next.newer) {
            input.on_newer(std::move(*next.newer));
        } else {
            log::info(target, "{}", next.log_line);
        }
        delay = next.delay;
    }
}

}  // namespace vellumary::update
