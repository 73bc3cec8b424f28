#include "core/net/curl_library.h"

#include "core/base/shared_library.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace vellumary::client::detail {

namespace {

// The name libcurl's ABI has had since version 7.16.
constexpr const char* library_name = "libcurl.so.4";

[[nodiscard]] bool resolve_all(const shared_library::Lookup& resolve, CurlLibrary& curl) {
    return resolve("curl_global_init_mem", curl.global_init_mem) && resolve("curl_easy_init", curl.easy_init) &&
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
    const CURLcode initialised =
        curl->global_init_mem(CURL_GLOBAL_DEFAULT, &wiping_heap::allocate, &wiping_heap::release, &wiping_heap::resize,
                              &wiping_heap::duplicate, &wiping_heap::allocate_zeroed);
    if (initialised != CURLE_OK) return std::unexpected(curl->easy_strerror(initialised));
    return curl;
}

}  // namespace

namespace wiping_heap {

void* allocate(size_t size) { return std::malloc(size); }

void release(void* block) {
    if (block == nullptr) return;
    explicit_bzero(block, malloc_usable_size(block));
    std::free(block);
}

void* resize(void* block, size_t size) {
    if (block == nullptr) return std::malloc(size);
    const size_t usable = malloc_usable_size(block);
    if (size <= usable && size > 0) return block;
    if (size == 0) {
        release(block);
        return nullptr;
    }
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;  // the old block stays, as realloc leaves it
    std::memcpy(moved, block, usable);
    release(block);
    return moved;
}

char* duplicate(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void* allocate_zeroed(size_t count, size_t size) { return std::calloc(count, size); }

}  // namespace wiping_heap

const std::expected<CurlLibrary, std::string>& curl_library() {
    static const std::expected<CurlLibrary, std::string> library = open_library();
    return library;
}

}  // namespace vellumary::client::detail
