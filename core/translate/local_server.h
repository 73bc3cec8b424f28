// Names the local model server in a network failure, so the user reads that the server is
// not running rather than a bare connection error.
#pragma once

#include "core/providers/catalog.h"
#include "core/translate/errors.h"

#include <string_view>

namespace vellumary::errors {

// Network against an entry whose base is the local server address becomes OllamaUnreachable.
[[nodiscard]] TranslateError for_local_server(TranslateError error, BaseUrl::Kind base_kind,
                                              std::string_view local_server_address);

}  // namespace vellumary::errors
