/*
 * Checks loading a shared library into a struct of function pointers. The caller's callback
 * resolves each name into its field, and open returns either the filled struct or an error text
 * that says what failed.
 */
#include "core/base/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vellumary {
namespace {

struct StringFunctions {
    // Taking the types from the C declarations keeps each pointer's signature equal to that of the
    // function it will hold.
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strcmp) compare = nullptr;
};

TEST(SharedLibrary, GivesTheLibrarysFunctions) {
    const auto library = shared_library::open<StringFunctions>(
        "libc.so.6", [](const shared_library::Lookup& resolve, StringFunctions& functions) {
            return resolve("strlen", functions.length) && resolve("strcmp", functions.compare);
        });
    ASSERT_TRUE(library.has_value()) << library.error();
    EXPECT_EQ(library->length("seven"), 5u);
}

TEST(SharedLibrary, NamesTheLibraryThatCannotBeHad) {
    const auto resolve_length = [](const shared_library::Lookup& resolve, StringFunctions& functions) {
        return resolve("strlen", functions.length);
    };
    const auto missing = shared_library::open<StringFunctions>("libvellumary-none.so.1", resolve_length);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("libvellumary-none.so.1 could not be opened (")) << missing.error();

    const auto lacking = shared_library::open<StringFunctions>(
        "libc.so.6", [](const shared_library::Lookup& resolve, StringFunctions& functions) {
            // strlen resolves, so the failure comes from the second name alone. One unresolved
            // function is enough for open to give no struct at all, and the error has to name it.
            return resolve("strlen", functions.length) && resolve("vellumary_no_such_function", functions.compare);
        });
    ASSERT_FALSE(lacking.has_value());
    EXPECT_TRUE(lacking.error().starts_with("libc.so.6 lacks a function (")) << lacking.error();
    EXPECT_NE(lacking.error().find("vellumary_no_such_function"), std::string::npos) << lacking.error();
}

}  // namespace
}  // namespace vellumary
