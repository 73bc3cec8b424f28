// The examination of offered files on `vlm-probe`: which one offered path is imported, and
// whether as a document or an image, decided from the metadata alone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/threads.h"
#include "src/app/state/answer_list.h"
#include "src/app/workers/desktop_services.h"

namespace vellumary {

// The single answer of one examination.
struct ExaminationAnswer {
    enum class Kind : uint8_t { Refused = 0, ImageTooLarge = 1, Document = 2, Image = 3 };
    Kind kind = Kind::Refused;
    std::string_view key;  // Refused: an interface-text key
    // Document and Image: the offered paths not taken, the chosen one and its text.
    uint64_t ignored = 0;
    std::filesystem::path path;
    std::string name;
    uint64_t import_ticket = 0;
    uint64_t examination_ticket = 0;

    friend bool operator==(const ExaminationAnswer&, const ExaminationAnswer&) = default;
};

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view probe_thread_name = "vlm-probe";
// Images above 20 MiB are refused before they are read.
inline constexpr uint64_t image_file_limit = 20'971'520;

// Shared by the App and every examination thread; it must be callable from any thread.
using PathExaminer = std::function<PathFacts(const std::filesystem::path&)>;
using ExaminationAnswers = AnswerList<ExaminationAnswer>;

struct ProbeJob {
    std::vector<std::filesystem::path> paths;
    std::shared_ptr<const PathExaminer> examiner;
    std::shared_ptr<ExaminationAnswers> answers;
    std::function<void()> repaint;
    uint64_t import_ticket = 0;
    uint64_t examination_ticket = 0;
};

// A native path as text: exact when it is valid UTF-8, else each ill-formed sequence is U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Whether the extension after the name's last dot is png, jpg, jpeg or webp, ASCII case ignored.
[[nodiscard]] bool names_image(std::string_view name);

// The decision over the offered paths, tickets left at 0.
[[nodiscard]] ExaminationAnswer examine_offered(const std::vector<std::filesystem::path>& paths,
                                                const PathExaminer& examiner);

// The body of `vlm-probe`: examines under a panic guard, appends the answer, asks for a repaint.
void probe_worker(ProbeJob job);

// Starts `vlm-probe`; the system's reason when it refuses the thread.
[[nodiscard]] std::expected<void, std::string> start_probe(const threads::Spawner& spawn, ProbeJob job);

}  // namespace vellumary::app
