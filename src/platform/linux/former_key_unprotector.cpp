/*
 * Answers every unprotect call with none, without looking at the blob.
 */
#include "src/platform/linux/former_key_unprotector.h"

namespace vellumary::platform {

std::optional<SecretBytes> FormerKeyUnprotector::unprotect(std::span<const char>) const { return std::nullopt; }

}  // namespace vellumary::platform
