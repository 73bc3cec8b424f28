#include "core/net/curl_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vellumary::client::detail {

namespace {

// The name libcurl's ABI has had since version 7.16.
constexpr const char* library_name = "libcurl.so.4";

template <typename Function>
bool resolve(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

[[nodiscard]] bool resolve_all(void* library, CurlLibrary& curl) {
    return resolve(library, "curl_global_init", curl.global_init) &&
           resolve(library, "curl_easy_init", curl.easy_init) &&
           resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
           resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
           resolve(library, "curl_easy_pause", curl.easy_pause) &&
           resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
           resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
           resolve(library, "curl_slist_append", curl.slist_append) &&
           resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
           resolve(library, "curl_multi_init", curl.multi_init) &&
           resolve(library, "curl_multi_setopt", curl.multi_setopt) &&
           resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
           resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
           resolve(library, "curl_multi_socket_action", curl.multi_socket_action) &&
           resolve(library, "curl_multi_info_read", curl.multi_info_read) &&
           resolve(library, "curl_multi_cleanup", curl.multi_cleanup);
}

// The loader's text for its last failure.
std::string loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

std::expected<CurlLibrary, std::string> open_library() {
    void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(fmt::format("{} could not be opened ({})", library_name, loader_error()));
    CurlLibrary curl;
    if (!resolve_all(library, curl)) {
        std::string error = fmt::format("{} lacks a function ({})", library_name, loader_error());
        ::dlclose(library);
        return std::unexpected(std::move(error));
    }
    const CURLcode initialised = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) return std::unexpected(curl.easy_strerror(initialised));
    return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
    static const std::expected<CurlLibrary, std::string> library = open_library();
    return library;
}

}  // namespace vellumary::client::detail
