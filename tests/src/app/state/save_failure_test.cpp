/*
 * Checks that a failed save is recognised by the opening words of its notice in the current
 * language, which stays set between calls and so is put back to English at the end.
 */
#include "src/app/state/save_failure.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"

namespace vellumary::app {
namespace {

TEST(SaveFailureText, ANoticeOfAFailedSaveIsKnownInEachLanguage) {
    i18n::set_language("en");
    EXPECT_TRUE(is_save_failure_text("The file could not be saved: disk full"));
    EXPECT_TRUE(is_save_failure_text("The file could not be saved: "));
    // Without the colon and space the opening is incomplete, though nothing need follow them.
    EXPECT_FALSE(is_save_failure_text("The file could not be saved"));
    EXPECT_FALSE(is_save_failure_text("Could not translate: disk full"));
    EXPECT_FALSE(is_save_failure_text(""));

    i18n::set_language("de");
    EXPECT_TRUE(is_save_failure_text("Die Datei konnte nicht gespeichert werden: Platte voll"));
    EXPECT_FALSE(is_save_failure_text("The file could not be saved: disk full"));
    i18n::set_language("en");
}

}  // namespace
}  // namespace vellumary::app
