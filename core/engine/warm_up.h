// The engine's warm-ups: which request a WarmUp command becomes (a HEAD to the provider's
// origin, or a keep-alive for the local Ollama server's model), and the gate that spaces them
// per target on an injected monotonic clock.
#pragma once

#include "core/engine/completion.h"
#include "core/engine/requests.h"
#include "core/net/http_request.h"
#include "core/providers/warmup.h"

#include <chrono>
#include <optional>
#include <string>

namespace vellumary::engine {

struct WarmUpTarget {
    HttpRequest request;
    std::string key;  // the gate's key: the origin, or "ollama {base} {model}"
    std::chrono::seconds spacing;
};

// None when the address does not resolve or parse, when a keep-alive is off or its host is not
// this machine, or when there is no model to keep loaded.
[[nodiscard]] std::optional<WarmUpTarget> warm_up_target(const WarmUpRequest& request);

class WarmUpGate {
public:
    explicit WarmUpGate(WaitClock& clock) : clock_(clock) {}

    // True (and the instant kept) when the target's key was never warmed up, or its spacing has
    // passed in whole seconds since it last was.
    [[nodiscard]] bool admit(const WarmUpTarget& target) { return last_.take(target.key, target.spacing, clock_.now()); }

private:
    WaitClock& clock_;
    warmup::Repeats last_;
};

}  // namespace vellumary::engine
