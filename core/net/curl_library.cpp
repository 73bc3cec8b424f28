#include "core/net/curl_library.h"

#include "core/base/shared_library.h"

namespace vellumary::client::detail {

namespace {

// The name libcurl's ABI has had since version 7.16.
constexpr const char* library_name = "libcurl.so.4";

[[nodiscard]] bool resolve_all(const shared_library::Lookup& resolve, CurlLibrary& curl) {
    return resolve("curl_global_init", curl.global_init) && resolve("curl_easy_init", curl.easy_init) &&
           resolve("curl_easy_setopt", curl.easy_setopt) && resolve("curl_easy_getinfo", curl.easy_getinfo) &&
           resolve("curl_easy_pause", curl.easy_pause) && resolve("curl_easy_strerror", curl.easy_strerror) &&
           resolve("curl_easy_cleanup", curl.easy_cleanup) && resolve("curl_slist_append", curl.slist_append) &&
           resolve("curl_slist_free_all", curl.slist_free_all) && resolve("curl_multi_init", curl.multi_init) &&
           resolve("curl_multi_setopt", curl.multi_setopt) && resolve("curl_multi_add_handle", curl.multi_add_handle) &&
           resolve("curl_multi_remove_handle", curl.multi_remove_handle) &&
           resolve("curl_multi_socket_action", curl.multi_socket_action) &&
           resolve("curl_multi_info_read", curl.multi_info_read) && resolve("curl_multi_cleanup", curl.multi_cleanup);
}

std::expected<CurlLibrary, std::string> open_library() {
    auto curl = shared_library::open<CurlLibrary>(library_name, resolve_all);
    if (!curl) return curl;
    const CURLcode initialised = curl->global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) return std::unexpected(curl->easy_strerror(initialised));
    return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
    static const std::expected<CurlLibrary, std::string> library = open_library();
    return library;
}

}  // namespace vellumary::client::detail
