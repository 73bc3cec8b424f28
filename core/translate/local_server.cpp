/*
 * Turns a Network error into OllamaUnreachable with the server's address when the base kind is
 * LocalServer, and passes other cases through.
 */
#include "core/translate/local_server.h"

namespace vellumary::errors {

TranslateError for_local_server(TranslateError error, BaseUrl::Kind base_kind, std::string_view local_server_address) {
    if (error.get_if<TranslateError::Network>() != nullptr && base_kind == BaseUrl::Kind::LocalServer) {
        return TranslateError::OllamaUnreachable{std::string(local_server_address)};
    }
    return error;
}

}  // namespace vellumary::errors
