// A process's memory as the kernel counts it, read from /proc, for the memory benchmarks.
#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace vellumary::bench {

// One field of a /proc file in kB ("VmRSS:", "Pss:"), as megabytes; none when unreadable.
[[nodiscard]] inline std::optional<double> proc_megabytes(int pid, const std::string& file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) != 0) continue;
        return std::stod(line.substr(field.size())) / 1024.0;
    }
    return std::nullopt;
}

}  // namespace vellumary::bench
