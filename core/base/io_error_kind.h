// The name of an I/O failure's kind as the data stores' failure lines give it ("NotFound",
// "PermissionDenied", "StorageFull", ...).
#pragma once

#include <string_view>

#include "core/base/files.h"

namespace vellumary {

// Failures the program made itself (no system error number) are "Other"; a system error
// without a name of its own is "Uncategorized".
[[nodiscard]] std::string_view io_error_kind_name(const IoError& error);

}  // namespace vellumary
