// Libraries opened when first used rather than at the program's start: the loader maps and
// relocates every linked library before `main`, and most starts never call into these. A library
// opened here stays open until the process ends, so that the functions taken from it stay valid.
#pragma once

#include <expected>
#include <string>

namespace vellumary::shared_library {

// Finds functions by name in one opened library.
class Lookup {
public:
    explicit Lookup(void* library) : library_(library) {}

    // False when the library has no such function; the slot is then null.
    template <typename Function>
    [[nodiscard]] bool operator()(const char* name, Function& slot) const {
        slot = reinterpret_cast<Function>(find(name));
        return slot != nullptr;
    }

private:
    [[nodiscard]] void* find(const char* name) const;
    void* library_;
};

namespace detail {
[[nodiscard]] std::expected<void*, std::string> open_library(const char* name);
// Closes a library that lacks a function and says which library it was.
[[nodiscard]] std::string close_lacking(const char* name, void* library);
}  // namespace detail

// Opens the library of stable name `name` (as "libzip.so.4") and fills a table of its functions
// with `resolve_all(lookup, table)`, which is false when one is missing. The error names the
// library and gives the loader's text; a library that lacks a function is closed again.
template <typename Table, typename ResolveAll>
[[nodiscard]] std::expected<Table, std::string> open(const char* name, ResolveAll resolve_all) {
    auto library = detail::open_library(name);
    if (!library) return std::unexpected(std::move(library.error()));
    Table table;
    if (!resolve_all(Lookup(*library), table)) return std::unexpected(detail::close_lacking(name, *library));
    return table;
}

}  // namespace vellumary::shared_library
