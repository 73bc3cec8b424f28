/*
 * Checks that secret text can be copied, extended, moved and cleared like a string, and that its
 * allocator's wipe overwrites a block with zeros.
 */
#include "core/base/secret_string.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(SecretString, HoldsAndComparesText) {
    SecretString key("sk-secret");
    EXPECT_EQ(key.view(), "sk-secret");
    SecretString copy = key;
    EXPECT_EQ(copy, key);
    copy.append("-more");
    EXPECT_EQ(copy.view(), "sk-secret-more");
    SecretString moved = std::move(copy);
    EXPECT_EQ(moved.view(), "sk-secret-more");
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

TEST(ZeroingAllocator, WipesTheWholeBlockOnRelease) {
    // The allocator wipes before it frees; check on a block we keep alive ourselves.
    ZeroingAllocator<char> allocator;
    std::vector<char> observed(64);
    char* block = allocator.allocate(64);
    // Filling with a non-zero byte first makes the zeros counted below the work of wipe.
    std::fill(block, block + 64, 'k');
    ZeroingAllocator<char>::wipe(block, 64);
    // The bytes are copied out before deallocate, as reading a released block is undefined
    // behaviour.
    std::copy(block, block + 64, observed.begin());
    allocator.deallocate(block, 64);
    EXPECT_EQ(std::count(observed.begin(), observed.end(), '\0'), 64);
}

}  // namespace
}  // namespace vellumary
