/*
 * Runs the built program as a child process with its PDF extraction option, feeds it document
 * bytes on standard input and checks the exit code and standard output. The output is parsed back
 * into a report or compared byte for byte. An unreadable document still counts as an answer with
 * exit code 0, while input over the size limit does not.
 */
#include <gtest/gtest.h>

#include "core/documents/pdf/child_rules.h"
#include "core/documents/pdf/report.h"
#include "src/base/main.h"
#include "src/services/pdf/child.h"
#include "support/document_bytes.h"
#include "support/process.h"

namespace vellumary {
namespace {

test::ProcessResult run_child(const std::string& input) {
    return test::run_process({VELLUMARY_PROGRAM, std::string(main::extract_pdf_option)}, input);
}

TEST(PdfChildProgram, AnswersOnStandardOutputWithExitCodeZero) {
    const auto run = run_child(test::pdf_fixture("one-page.pdf"));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto report = pdf_text::parse_report(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    EXPECT_EQ(std::get<pdf_report::Text>(*report).joined, "Hello from a one-page PDF.\nSecond line of text.");

    const auto scanned = run_child(test::pdf_fixture("scanned.pdf"));
    EXPECT_EQ(scanned.exit_code, 0) << scanned.err;
    const auto scans = pdf_text::parse_report(scanned.out);
    ASSERT_TRUE(scans.has_value());
    EXPECT_EQ(std::get<pdf_report::TextWithScans>(*scans).scans.size(), 1U);
}

TEST(PdfChildProgram, TakesInputUpToItsLimitAndRefusesOneByteMore) {
    // Spaces are no PDF, so an accepted input of this size gives the unreadable answer. That tells
    // it apart from a refusal, which gives exit code 1 and no output.
    std::string input(pdf_text::input_limit, ' ');
    const auto at_limit = run_child(input);
    EXPECT_EQ(at_limit.exit_code, 0) << at_limit.err;
    EXPECT_EQ(at_limit.out, "VLMPDF 1 unreadable 0 0\nend\n");

    input.push_back(' ');
    const auto over = run_child(input);
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_EQ(over.out, "");
}

TEST(PdfChildProgram, EmptyInputIsAnUnreadableDocument) {
    const auto run = run_child("");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "VLMPDF 1 unreadable 0 0\nend\n");
}

TEST(PdfChildProgram, ALongDocumentReadWithCopiesGivesTheBytesOfOneReading) {
    // The copies hold none of the child's standard streams: the run ends when the child does.
    const std::string pdf = test::pdf_fixture("hundred-pages.pdf");
    const auto run = run_child(pdf);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The expected bytes are computed in this process by extract_report_alone, so the child's page
    // order and formatting must match exactly.
    EXPECT_EQ(run.out, pdf_text::report_bytes(pdf_text::extract_report_alone(pdf, deadline)));
}

}  // namespace
}  // namespace vellumary
