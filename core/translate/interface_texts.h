// The interface texts of the current language as the error taxonomy's text lookup.
#pragma once

#include "core/translate/errors.h"

namespace vellumary::errors {

[[nodiscard]] const TextLookup& interface_texts();

}  // namespace vellumary::errors
