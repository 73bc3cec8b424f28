// libcurl's functions, from the library opened when the first transfer set is made rather than at
// the program's start: libcurl and the two dozen libraries it brings take about a tenth of the
// window's start to load, and no start needs them. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace vellumary::client::detail {

struct CurlLibrary {
    decltype(&curl_global_init_mem) global_init_mem = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_pause) easy_pause = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_setopt) multi_setopt = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_socket_action) multi_socket_action = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

// Opens the library and runs its global set-up, once for the process: every call gives the first
// call's answer. The error names what could not be had. The library stays open until the process
// ends, as its global set-up requires. Every block the library frees is wiped first: its request
// buffers hold the key headers as they were sent.
[[nodiscard]] const std::expected<CurlLibrary, std::string>& curl_library();

// The library's allocator: the C heap, with every block wiped whole before it is released.
namespace wiping_heap {
void* allocate(size_t size);
void release(void* block);
void* resize(void* block, size_t size);  // a block that moves is wiped where it was
char* duplicate(const char* text);
void* allocate_zeroed(size_t count, size_t size);
}  // namespace wiping_heap

}  // namespace vellumary::client::detail
