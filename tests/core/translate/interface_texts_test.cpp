/*
 * Checks that the lookup returned by errors::interface_texts reads error texts from the i18n
 * catalogue, both as stored and with an argument filled in.
 */
#include "core/translate/interface_texts.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"

namespace vellumary {
namespace {

TEST(InterfaceTexts, ErrorTextsComeFromTheCatalogue) {
    const auto& texts = errors::interface_texts();
    EXPECT_EQ(texts.tr("ErrTranslationFailed"), i18n::tr("ErrTranslationFailed"));
    EXPECT_EQ(texts.tr_args("ErrTranslationTruncated", {"4096"}),
              "Incomplete translation: the output limit of 4096 was reached.");
}

}  // namespace
}  // namespace vellumary
