/*
 * Writes one member of the given record in place, without building a closure.
 */
#include "src/app/settings_edits.h"

namespace vellumary::app {

void choose_ollama(Settings& settings) { settings.default_provider = "Ollama"; }

void mark_onboarding_offered(Settings& settings) { settings.onboarding_offered = true; }

}  // namespace vellumary::app
