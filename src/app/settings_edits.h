// One-shot settings edits that the application hands to the settings writer.
#pragma once

#include "core/settings/settings.h"

namespace vellumary::app {

// Makes the local Ollama server the provider of translations.
void choose_ollama(Settings& settings);

// Remembers that the first-launch assistant was offered.
void mark_onboarding_offered(Settings& settings);

}  // namespace vellumary::app
