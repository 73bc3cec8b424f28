// What a model listing and one read document page give back to the application.
#pragma once

#include "core/providers/adapter.h"
#include "core/translate/errors.h"

#include <expected>
#include <string>
#include <vector>

namespace vellumary {

// The listed models, or the failure that stopped the listing.
using ModelListResult = std::expected<std::vector<ListedModel>, ProviderError>;

// A page's text, or why the page gave none (NoText, EmptyAnswer, Unreadable or TooLarge).
using PageOutcome = std::expected<std::string, ImageError>;

}  // namespace vellumary
