// Every committed seed and past finding of the fuzz targets, through the same reader bodies, so
// that a fixed crash stays fixed in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/targets.h"

namespace vellumary::fuzz {
namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpus, EveryTargetHasSeeds) {
    const std::filesystem::path root = std::filesystem::path(VELLUMARY_SOURCE_DIR) / "fuzz" / "corpus";
    for (const Target& target : targets()) {
        const auto folder = root / target.name;
        EXPECT_TRUE(std::filesystem::is_directory(folder) && !std::filesystem::is_empty(folder)) << target.name;
    }
}

TEST(FuzzCorpus, EveryInputRunsThroughItsReader) {
    const std::filesystem::path root = std::filesystem::path(VELLUMARY_SOURCE_DIR) / "fuzz" / "corpus";
    for (const Target& target : targets()) {
        const auto folder = root / target.name;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            SCOPED_TRACE(file.path().string());
            const std::vector<uint8_t> bytes = read_file(file.path());
            target.body(bytes);  // a broken property aborts with its reason
        }
    }
}

TEST(FuzzCorpus, PiecesCoverTheStreamInOrder) {
    const std::vector<uint8_t> bytes = {2, 0, 2, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    Pieces pieces(bytes);
    EXPECT_EQ(pieces.stream(), "abcdefg");
    std::vector<std::string_view> cut;
    for (auto piece = pieces.next(); !piece.empty(); piece = pieces.next()) cut.push_back(piece);
    EXPECT_EQ(cut, (std::vector<std::string_view>{"a", "bcd", "e", "fg"}));
}

}  // namespace
}  // namespace vellumary::fuzz
