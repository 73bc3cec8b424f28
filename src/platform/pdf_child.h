// The PDF extraction child as a process: started from the program's own file, fed the PDF on its
// standard input by a writer thread, read from its standard output by a reader thread.
#pragma once

#include "core/documents/extract.h"
#include "core/documents/pdf/extraction.h"

#include <optional>

namespace vellumary::pdf_text {

// Starts children with posix_spawn: only their standard input and output (pipes) and standard
// error (/dev/null) are open in them.
[[nodiscard]] ChildLauncher& process_launcher();

// The program file started with the one argument that makes it the extraction child.
[[nodiscard]] ChildCommand child_command(std::filesystem::path program);

// The running program's own file, by the absolute path that always names it (even when the
// file has since been replaced); none when the system does not offer it.
[[nodiscard]] std::optional<ChildCommand> own_program_command();

// The document reader's PDF branch through the child.
class ChildPdfReader final : public extract::PdfReader {
public:
    ChildPdfReader(DocumentReaders& readers, std::optional<ChildCommand> command = own_program_command(),
                   ExtractionLimits limits = {});

    [[nodiscard]] ImportedText read(std::string_view pdf) override;

private:
    DocumentReaders& readers_;
    std::optional<ChildCommand> command_;
    ExtractionLimits limits_;
};

}  // namespace vellumary::pdf_text
