/*
 * Runs the gdbus program on an argument vector in which each entry of `arguments` follows the
 * method as a word of its own.
 */
#include "support/gdbus.h"

namespace vellumary::test {

ProcessResult gdbus_call(const std::string& name, const std::string& path, const std::string& method,
                         const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method", method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

}  // namespace vellumary::test
