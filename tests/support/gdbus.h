// Calls a method on the session bus with gdbus, as a desktop's panel or a user would.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace vellumary::test {

[[nodiscard]] ProcessResult gdbus_call(const std::string& name, const std::string& path, const std::string& method,
                                       const std::vector<std::string>& arguments);

}  // namespace vellumary::test
