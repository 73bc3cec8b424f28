// Readers of what a server sends: the event stream, addresses and the host rules.
#include <string>
#include <vector>

#include "core/net/client.h"
#include "core/net/sse.h"
#include "core/net/url.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

// The items of one decoding and the way it ended, held together so that two decodings of the same
// bytes can be compared.
struct Decoded {
    std::vector<sse::Item> items;
    std::expected<void, sse::DecodeError> end;
};

// Small limits, so that the fuzzer reaches them.
constexpr std::size_t line_limit = 64;
constexpr std::size_t data_limit = 256;

}  // namespace

// Decodes the same stream twice, in one call and piece by piece. Where the cuts fall must change
// neither the items nor the ending.
void sse_decoder(Bytes bytes) {
    Pieces pieces(bytes);
    sse::Decoder whole_decoder(line_limit, data_limit);
    Decoded whole{whole_decoder.feed(pieces.stream()), {}};
    // finish() takes the decoder as an rvalue, so all feeding comes before it.
    whole.end = std::move(whole_decoder).finish();

    sse::Decoder split_decoder(line_limit, data_limit);
    Decoded split;
    // An empty piece ends the loop, and split.items gathers the items of all the calls.
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        split_decoder.feed(piece, split.items);
    }
    split.end = std::move(split_decoder).finish();
    require(split.items == whole.items, "a split stream decodes to other items");
    require(split.end == whole.end, "a split stream ends otherwise");
}

void url_parser(Bytes bytes) {
    const std::string_view text = text_of(bytes);
    // "base\nrelative" also tries the relative form against the base.
    const std::size_t line_end = text.find('\n');
    // Without a newline, line_end is npos and substr() takes the whole text, so the input is then
    // one absolute URL.
    const auto base = url::parse(text.substr(0, line_end));
    const std::optional<url::Url> parsed =
        line_end != std::string_view::npos && base ? url::parse(text.substr(line_end + 1), &*base) : base;
    if (!parsed) return;
    static_cast<void>(parsed->origin());
    static_cast<void>(parsed->path());
    static_cast<void>(parsed->port_or_default());
    const auto again = url::parse(parsed->text());
    require(again.has_value(), "a serialised URL does not parse");
    // Only the written text has to be stable: the input itself may be spelt differently from what
    // text() gives.
    require(again->text() == parsed->text(), "a serialised URL parses to another URL");
}

void hosts(Bytes bytes) {
    const std::string_view text = text_of(bytes);
    static_cast<void>(client::is_local_host(client::normalize_host(text)));
    static_cast<void>(client::url_is_local(text));
    client::HostSet allowed;
    // The result is dropped, so check_target() below meets a set made from the same text, whether
    // or not the host was accepted.
    static_cast<void>(client::add_host(allowed, text));
    const auto parsed = url::parse(text);
    if (!parsed) return;
    HttpRequest request(HttpMethod::Post, *parsed);
    request.headers.push_back({"authorization", "Bearer x"});
    const bool credentials = client::carries_credentials(request);
    const auto route = client::check_target(request, allowed);
    // The rule covers only a permitted route over plain HTTP with credentials; a refused target or
    // another scheme passes without a check.
    if (route && parsed->scheme() == "http" && credentials) {
        require(client::is_local_host(client::normalize_host(parsed->host().value_or(""))),
                "credentials allowed over plain HTTP to a remote host");
    }
}

}  // namespace vellumary::fuzz
