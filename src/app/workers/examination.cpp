/*
 * Reduces a batch of offered paths to one import decision and delivers it from a worker thread.
 * start_probe moves the job onto a detached thread, where probe_worker runs examine_offered,
 * stamps both tickets on the answer, pushes it to the shared list and then asks for a repaint. The
 * decision rests on names and on the facts from the examiner; no file is opened here. An exception
 * during the decision becomes a refusal, so the receiver still gets an answer.
 */
#include "src/app/workers/examination.h"

#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/documents/extract.h"
#include "core/documents/text_decoding.h"
#include "core/translate/lang.h"

namespace vellumary::app {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr std::array<std::string_view, 4> image_extensions{"png", "jpg", "jpeg", "webp"};

// The answer keeps the key as a view, so the key must outlive it; the callers here pass string
// literals.
ExaminationAnswer refused(std::string_view key) {
    ExaminationAnswer answer;
    answer.kind = ExaminationAnswer::Kind::Refused;
    answer.key = key;
    return answer;
}

struct Offered {
    std::filesystem::path path;
    PathFacts facts;
    std::string text;
};

ExaminationAnswer::Kind kind_of(const Offered& chosen) {
    using Kind = PathFacts::Kind;
    // The name alone decides between image and document, and the size limit applies to images
    // alone.
    if (!names_image(chosen.text)) return ExaminationAnswer::Kind::Document;
    if (chosen.facts.kind == Kind::File && chosen.facts.length > image_file_limit) {
        return ExaminationAnswer::Kind::ImageTooLarge;
    }
    return ExaminationAnswer::Kind::Image;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return text::repair_utf8(path.native()); }

bool names_image(std::string_view name) {
    // Cutting at the last separator first keeps a dot in a folder name from counting:
    // "shots.png/notes" leaves "notes", which has no extension.
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::ranges::any_of(image_extensions,
                               [&](std::string_view known) { return lang::equal_ignoring_ascii_case(known, extension); });
}

ExaminationAnswer examine_offered(const std::vector<std::filesystem::path>& paths, const PathExaminer& examiner) {
    std::vector<Offered> kept;
    for (const auto& path : paths) {
        PathFacts facts = examiner(path);
        if (facts.kind == PathFacts::Kind::Folder) continue;
        kept.push_back(Offered{path, facts, path_text(path)});
    }
    if (kept.empty()) return refused("ErrImportFolder");
    // A document wins over an image or an unknown file offered before it.
    auto chosen = std::ranges::find_if(kept, [](const Offered& offered) {
        return extract::kind_from_name(offered.text).has_value();
    });
    if (chosen == kept.end()) chosen = kept.begin();
    // A chosen link refuses the whole offer; the other kept paths are not tried in its place.
    if (chosen->facts.kind == PathFacts::Kind::Link) return refused("ErrImportUnreadable");
    ExaminationAnswer answer;
    // kind_of reads the chosen text, so it must run before the moves below empty it.
    answer.kind = kind_of(*chosen);
    // Skipped folders count too: a folder, an image and a document give 3 - 1 = 2 ignored.
    answer.ignored = paths.size() - 1;
    answer.path = std::move(chosen->path);
    answer.name = std::move(chosen->text);
    return answer;
}

void probe_worker(ProbeJob job) {
    ExaminationAnswer answer;
    try {
        answer = examine_offered(job.paths, *job.examiner);
    } catch (...) {
        log::warn(log_target, "the examination of a drop panicked");
        answer = refused("ErrImportLocked");
    }
    // Set after the try block so that a refusal carries the tickets as well.
    answer.import_ticket = job.import_ticket;
    answer.examination_ticket = job.examination_ticket;
    job.answers->push(std::move(answer));
    if (job.repaint) job.repaint();
}

std::expected<void, std::string> start_probe(const threads::Spawner& spawn, ProbeJob job) {
    auto shared = std::make_shared<ProbeJob>(std::move(job));
    auto thread = spawn(std::string(probe_thread_name), [shared] { probe_worker(std::move(*shared)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

}  // namespace vellumary::app
