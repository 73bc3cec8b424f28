// A real engine for tests, on a network of the test's own: its events go to a queue that nothing
// else reads, as the in-place replacement's engine does.
#pragma once

#include <memory>

#include "core/engine/engine.h"
#include "support/own_network.h"

namespace vellumary::test {

// Short deadlines, so that a failure path of a test never waits for long.
[[nodiscard]] client::ClientSettings quick_client_settings();

// `network` must outlive the engine and the jobs it started.
[[nodiscard]] std::unique_ptr<Engine> loopback_engine(OwnNetwork& network);

}  // namespace vellumary::test
