/*
 * Turns each speech failure into its fixed English sentence and tells whether it was only a
 * cancelled provider exchange. Every error_text overload visits the variant with one lambda per
 * alternative; provider failures get their wording from errors::provider_error_text, and a
 * read-aloud failure that wraps a synthesis failure hands on to that overload. The is_cancelled
 * overloads walk the same nesting down to the provider error's kind. Nothing here keeps state.
 */
#include "core/speech/errors.h"

#include <fmt/format.h>

namespace vellumary::speech {

namespace {
// Inherits from every lambda passed in and brings their call operators into one overload set, so
// std::visit picks the handler by the alternative's type. No handler is generic, so an alternative
// added to a variant without its own lambda stops the build.
template <typename... Visitors>
struct Overload : Visitors... {
    using Visitors::operator()...;
};
// Spelled out: not every compiler deduces an aggregate's arguments yet.
template <typename... Visitors>
Overload(Visitors...) -> Overload<Visitors...>;
}  // namespace

std::string error_text(const DictationError& error) {
    return std::visit(Overload{
                          [](const DictationError::NoMicrophone&) { return std::string("no microphone was found"); },
                          [](const DictationError::Microphone& e) { return fmt::format("the microphone failed: {}", e.text); },
                          [](const DictationError::TooLong&) {
                              return std::string("the dictation is too long to be written as a WAV");
                          },
                      },
                      error.value);
}

std::string error_text(const SynthesisError& error) {
    return std::visit(Overload{
                          [](const SynthesisError::Provider& e) { return errors::provider_error_text(e.error); },
                          [](const SynthesisError::NoText&) { return std::string("there is no text to read aloud"); },
                          [](const SynthesisError::NoKey& e) {
                              return fmt::format("the {} provider has no API key", e.provider);
                          },
                          [](const SynthesisError::NoModel&) { return std::string("no read-aloud model is set"); },
                          [](const SynthesisError::Unsupported&) {
                              return std::string("this read-aloud engine is not supported yet");
                          },
                      },
                      error.value);
}

// A Synthesis failure has no wording of its own: a missing key for provider "x" reads "the x
// provider has no API key" here too.
std::string error_text(const ReadAloudError& error) {
    return std::visit(Overload{
                          [](const ReadAloudError::NoOutputDevice&) { return std::string("no sound output device"); },
                          [](const ReadAloudError::Device& e) { return fmt::format("the sound device failed: {}", e.text); },
                          [](const ReadAloudError::Network& e) {
                              return fmt::format("the network is unavailable: {}", e.text);
                          },
                          [](const ReadAloudError::Synthesis& e) { return error_text(*e.error); },
                      },
                      error.value);
}

std::string error_text(const TranscriptionError& error) {
    return std::visit(Overload{
                          [](const TranscriptionError::Provider& e) { return errors::provider_error_text(e.error); },
                          [](const TranscriptionError::NoSound&) { return std::string("there is no sound to transcribe"); },
                          [](const TranscriptionError::NoKey& e) {
                              return fmt::format("the {} provider has no API key", e.provider);
                          },
                          [](const TranscriptionError::NoModel&) { return std::string("no dictation model is set"); },
                          [](const TranscriptionError::Unsupported&) {
                              return std::string("this dictation engine is not supported yet");
                          },
                      },
                      error.value);
}

// A cancellation sits two variants deep: Synthesis must hold a SynthesisError, which must in turn
// hold Provider.
bool is_cancelled(const ReadAloudError& error) {
    const auto* synthesis = std::get_if<ReadAloudError::Synthesis>(&error.value);
    // std::get_if gives null for another alternative, so device and network failures end here, as
    // does a Synthesis that carries no error; the next line needs both pointers.
    if (synthesis == nullptr || !synthesis->error) return false;
    const auto* provider = std::get_if<SynthesisError::Provider>(&synthesis->error->value);
    return provider != nullptr && provider->error.kind() == ProviderError::Kind::Cancelled;
}

// One level shallower than the read-aloud overload, since the provider error lies directly in this
// variant.
bool is_cancelled(const TranscriptionError& error) {
    const auto* provider = std::get_if<TranscriptionError::Provider>(&error.value);
    return provider != nullptr && provider->error.kind() == ProviderError::Kind::Cancelled;
}

}  // namespace vellumary::speech
