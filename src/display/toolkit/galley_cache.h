// The galleys of short texts laid out in the frame just past: a label shown frame after frame is
// laid out once. Entries that a whole frame did not ask for are dropped at its end.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {

class GalleyCache {
public:
    // Longer texts (a result's paragraphs, an editor's lines) are kept by their own views.
    static constexpr std::size_t longest_text = 1024;
    // Past this many, laid out between frames or in one huge frame, the cache starts again.
    static constexpr std::size_t most_entries = 4096;

    [[nodiscard]] static bool takes(const LayoutJob& job) { return job.text.size() <= longest_text; }
    [[nodiscard]] static std::uint64_t key_of(const LayoutJob& job);

    // The galley laid out for an equal job, marked as used in this frame; null when none is kept.
    [[nodiscard]] std::shared_ptr<Galley> find(const LayoutJob& job, std::uint64_t key);
    void keep(std::uint64_t key, std::shared_ptr<Galley> galley);
    // A job equal to LayoutJob::simple of these with `how` applied, written over the one before so
    // that its storage is reused: valid until the next call.
    [[nodiscard]] const LayoutJob& simple_probe(std::string_view text, const FontId& font, Rgba colour,
                                                const SimpleLayout& how);
    // The same job emptied, every field at its default, for a caller to fill (as a job of several
    // sections): valid until the next call.
    [[nodiscard]] LayoutJob& blank_probe();
    void end_frame();
    void clear() { entries_.clear(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::shared_ptr<Galley> galley;
        bool used = true;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
    LayoutJob probe_;
};

}  // namespace vellumary::toolkit
