// The PDF extraction child: the whole of the process the program becomes with "--extract-pdf".
// It reads one PDF on standard input, writes one report on standard output and gives its exit code.
#pragma once

#include "core/documents/pdf_report.h"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vellumary::pdf_text {

using Deadline = std::chrono::steady_clock::time_point;

// What the input gave: the bytes, or no report (a failed read, or more than the input limit).
enum class InputRefused { ReadFailed, TooLarge };

// Reads the descriptor to its end, at most one byte past `limit`.
[[nodiscard]] std::expected<std::string, InputRefused> read_input(int descriptor, uint64_t limit);

// The report of one PDF; scanned pages are rendered only before `deadline`. The texts of a long
// document are read by copies of this process beside it.
[[nodiscard]] PdfReport extract_report(std::string_view pdf, Deadline deadline);

// The same report, every page read by this process alone: what the reading with copies must give,
// and what stands in for it when it cannot.
[[nodiscard]] PdfReport extract_report_alone(std::string_view pdf, Deadline deadline);

// Writes the report to standard output under one lock, then flushes; false when any write failed.
[[nodiscard]] bool write_to_stdout(const PdfReport& report);

// The guard thread's body: ends the process with exit code 1 after the guard delay.
[[noreturn]] void guard();

// The process: limits, guard, input, report; gives the exit code.
[[nodiscard]] int run_child();

}  // namespace vellumary::pdf_text
