#pragma once

#include <memory>

#include "core/net/client.h"
#include "core/net/runtime.h"

namespace vellumary::test {

// A run time and an HTTP client of a test's own: no thread of theirs outlives the test, so nothing
// of them is left running when a later death test forks.
struct OwnNetwork {
    std::unique_ptr<net::Runtime> runtime;  // outlives the client
    std::unique_ptr<HttpClient> client;
};

// Both parts, or an empty client (with the test marked failed) when either cannot be built.
[[nodiscard]] OwnNetwork own_network(client::ClientSettings settings);

}  // namespace vellumary::test
