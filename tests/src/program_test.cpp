#include <gtest/gtest.h>

#include "support/process.h"

namespace vellumary {
namespace {

TEST(Program, BadActionEndsWithExitCodeTwo) {
    const auto unknown = test::run_process({VELLUMARY_PROGRAM, "--action=bogus"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "Vellumary: unknown action \"bogus\": expected one of translate, improve, replace\n");

    const auto missing = test::run_process({VELLUMARY_PROGRAM, "--minimized", "--action"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "Vellumary: --action needs an action\n");
}

}  // namespace
}  // namespace vellumary
