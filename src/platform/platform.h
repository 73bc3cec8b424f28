// Opening links and files with the desktop's handler, off the UI thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vellumary::platform {

// Starts a detached `vlm-open` thread that hands the target to xdg-open; returns at once.
// Only http and https addresses and absolute paths (files the program chose) are opened.
void open(std::string_view target);

// Why a target is not opened, or nothing when it may be.
[[nodiscard]] std::expected<void, std::string> check_open_target(std::string_view target);

// The body of `vlm-open`: runs xdg-open with the target as its one argument and waits for it.
void shell_open(const std::string& target);

}  // namespace vellumary::platform
