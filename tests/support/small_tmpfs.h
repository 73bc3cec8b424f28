// A small tmpfs mounted on a folder, for a data folder that fills up: `fill` takes every free
// block, `free_space` gives them back. Mounting needs root; unmounted when the object goes.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vellumary::test {

class SmallTmpfs {
public:
    explicit SmallTmpfs(std::filesystem::path folder, std::size_t bytes = 256 * 1024);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    // True once a write of one byte into a new file fails for want of space.
    [[nodiscard]] bool fill();
    void free_space();

private:
    [[nodiscard]] std::filesystem::path filler() const { return folder_ / ".filler"; }

    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace vellumary::test
