// The desktop's sound card through the SDL audio subsystem. SDL has no stream error callback,
// so each stream watches its device's state and reports a lost device itself.
#pragma once

#include <memory>

#include "core/speech/audio_host.h"

namespace vellumary::audio {

// The process's host, made on first use (it starts SDL's audio subsystem).
[[nodiscard]] std::shared_ptr<AudioHost> sdl_host();

}  // namespace vellumary::audio
