/*
 * Fetches a provider's model list in one HTTP exchange and turns the result into a ModelsListed
 * event. list_models checks the token, then fetch builds and authorises the request, sends it,
 * collects the body and hands it to the adapter's parser. Failures travel inside the listing as a
 * ProviderError, while an empty optional means the token stopped the exchange and no event is
 * produced.
 */
#include "core/engine/model_list_job.h"

#include "core/engine/job_results.h"
#include "core/providers/targets.h"

#include <expected>

namespace vellumary::engine {

namespace {

using Listing = std::expected<std::vector<ListedModel>, ProviderError>;

[[nodiscard]] std::optional<std::string_view> base_url_of(const ProviderConfig& settings) {
    return settings.base_url ? std::optional<std::string_view>(*settings.base_url) : std::nullopt;
}

// The authorised list request, or the failure that stops the listing before anything is sent.
[[nodiscard]] std::expected<HttpRequest, ProviderError> list_request(const ModelListRequest& request,
                                                                     const ProviderAdapter& adapter) {
    const ProviderInfo& entry = request.entry;
    const auto base_url = base_url_of(request.settings);
    const auto address = client::provider_url(
        entry, catalog::configured_address(entry, base_url, request.local_server), entry.models_path);
    if (!address) return std::unexpected(errors::from_net_error(address.error()));
    auto built = adapter.model_list_request(entry, *address, request.settings);
    if (!built) return std::unexpected(ProviderError::Unreadable{std::string(no_model_list)});
    const std::optional<std::string_view> key =
        request.api_key ? std::optional<std::string_view>(request.api_key->view()) : std::nullopt;
    return client::authorize(std::move(*built), entry, base_url, request.local_server, key);
}

// The exchange's own failure as the listing's result.
[[nodiscard]] ProviderError exchange_failure(NetError error, const ProviderAdapter& adapter) {
    // A status answer brings a body that the adapter can interpret. get_if only looks, so error is
    // still whole when the last line moves it.
    if (const auto* status = error.get_if<NetError::Status>()) {
        return errors::with_retry_after(adapter.map_error(status->status, status->body), *status);
    }
    return errors::from_net_error(std::move(error));
}

// None when the token stopped the exchange; a finished exchange wins over a token that fires
// at the same moment.
asio::awaitable<std::optional<Listing>> fetch(const ModelListRequest& request, const net::CancellationToken& token,
                                              const ClientSource& client) {
    const auto adapter = providers::adapter_for(request.entry);
    auto prepared = list_request(request, *adapter);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto http = client();
    if (!http) co_return std::unexpected(errors::from_net_error(std::move(http.error())));
    const client::HostSet hosts =
        client::allowed_hosts_for(request.entry, base_url_of(request.settings), request.local_server);

    // Both conditions are needed: a Cancelled error without a fired token is reported as a
    // failure, and a fired token does not hide an error of another kind.
    const auto stopped = [&](const NetError& error) {
        return error.kind() == NetError::Kind::Cancelled && token.is_cancelled();
    };
    auto sent = co_await client::send(http->get(), hosts, std::move(*prepared), {}, token);
    if (!sent) {
        if (stopped(sent.error())) co_return std::nullopt;
        co_return std::unexpected(exchange_failure(std::move(sent.error()), *adapter));
    }
    std::string body;
    bool too_large = false;
    if (*sent) {
        const client::PieceHandler keep = [&](std::string_view piece) {
            // Tested before the append, so body never exceeds the cap: with 8,388,600 bytes held,
            // a piece of 8 still fits and one of 9 stops the reading.
            if (body.size() + piece.size() > model_list_cap) {
                too_large = true;
                return client::Flow::Stop;
            }
            body.append(piece);
            return client::Flow::Continue;
        };
        auto read = co_await client::read_body(**sent, keep, token);
        if (!read) {
            if (stopped(read.error())) co_return std::nullopt;
            co_return std::unexpected(errors::from_net_error(std::move(read.error())));
        }
    }
    // Must come before the parse, because body then lacks the piece that broke the cap and
    // whatever followed it.
    if (too_large) co_return std::unexpected(ProviderError::Unreadable{std::string(model_list_too_large)});
    co_return adapter->parse_model_list(body);
}

}  // namespace

asio::awaitable<std::optional<AppEvent>> list_models(std::string provider, std::unique_ptr<ModelListRequest> request,
                                                     net::CancellationToken token, ClientSource client) {
    if (token.is_cancelled()) co_return std::nullopt;
    // fetch works on references; request, token and client live in this coroutine's frame until it
    // ends.
    auto listing = co_await fetch(*request, token, client);
    // Only the outer optional is tested, so a listing that holds a ProviderError still goes out as
    // ModelsListed.
    if (!listing) co_return std::nullopt;
    auto result = std::make_shared<const ModelListResult>(std::move(*listing));
    co_return AppEvent::ModelsListed{std::move(provider), std::move(result), request->request};
}

}  // namespace vellumary::engine
