/*
 * Wraps the dynamic loader and turns its failures into texts that name the library.
 */
#include "core/base/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vellumary::shared_library {

namespace {

// The loader's text for its last failure.
std::string loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

}  // namespace

void* Lookup::find(const char* name) const { return ::dlsym(library_, name); }

namespace detail {

std::expected<void*, std::string> open_library(const char* name) {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the open rather than a
    // later call.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(fmt::format("{} could not be opened ({})", name, loader_error()));
    return library;
}

std::string close_lacking(const char* name, void* library) {
    // The text is built before dlclose, which could replace the loader's pending error.
    std::string error = fmt::format("{} lacks a function ({})", name, loader_error());
    ::dlclose(library);
    return error;
}

}  // namespace detail

}  // namespace vellumary::shared_library
