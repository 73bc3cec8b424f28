/*
 * Drives the logging facade through a capturing sink: records are filtered by level, formatted and
 * handed over with their target, and an empty sink discards them.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(LogFacade, RecordsAboveTheMaximumLevelAreDropped) {
    std::vector<std::string> lines;
    log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
        lines.push_back(fmt::format("{} [{}] {}", static_cast<int>(level), target, message));
    });
    log::set_max_level(log::Level::Warn);
    log::warn("vellumary_core::settings", "[Save] failed ({})", "disk full");
    log::info("vellumary_core::settings", "not kept");
    log::error("Vellumary::app", "bad");
    // The sink captures lines by reference, so it has to go before this test returns.
    log::set_sink({});
    log::error("Vellumary::app", "no sink, dropped");
    EXPECT_EQ(lines, (std::vector<std::string>{"2 [vellumary_core::settings] [Save] failed (disk full)",
                                               "1 [Vellumary::app] bad"}));
}

}  // namespace
}  // namespace vellumary
