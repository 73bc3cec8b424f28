/*
 * Builds a run time, then an HTTP client on it; a failed build marks the test failed without
 * ending it.
 */
#include "support/own_network.h"

#include <gtest/gtest.h>

namespace vellumary::test {

OwnNetwork own_network(client::ClientSettings settings) {
    OwnNetwork network;
    auto runtime = net::Runtime::build();
    if (!runtime) {
        ADD_FAILURE() << "the test's run time could not be built";
        return network;
    }
    network.runtime = std::move(*runtime);
    auto built = client::build(*network.runtime, std::move(settings));
    if (!built) {
        ADD_FAILURE() << "the test's HTTP client could not be built";
        // The run time is set here and only `client` is empty, so callers must check `client`.
        return network;
    }
    network.client = std::move(*built);
    return network;
}

}  // namespace vellumary::test
