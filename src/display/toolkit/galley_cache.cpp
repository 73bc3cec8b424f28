/*
 * Keeps laid-out texts under a 64-bit hash of their layout job, so that a repeated text can be
 * reused. key_of() makes the key that find() and keep() take, and the probe methods lend one
 * reusable job to build a lookup with. Finding or keeping an entry sets its used flag; end_frame()
 * drops the entries without it, then clears it on the rest.
 */
#include "src/display/toolkit/galley_cache.h"

#include <bit>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::toolkit {
namespace {

// Depends on order, so a value moved from one field to another changes the key.
void mix(std::uint64_t& hash, std::uint64_t value) { hash = (hash ^ value) * 0x100000001B3ULL + (hash >> 29); }

std::uint64_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint64_t bits_of(Rgba colour) {
    // Alpha is widened before the shift because 255 << 24 does not fit in an int.
    return colour.r | (colour.g << 8) | (colour.b << 16) | (static_cast<std::uint64_t>(colour.a) << 24);
}

}  // namespace

std::uint64_t GalleyCache::key_of(const LayoutJob& job) {
    std::uint64_t hash = std::hash<std::string_view>{}(job.text);
    for (const TextSection& section : job.sections) {
        mix(hash, section.begin);
        mix(hash, section.end);
        mix(hash, std::hash<std::string_view>{}(section.font.family));
        mix(hash, bits_of(section.font.size));
        mix(hash, bits_of(section.colour));
        mix(hash, bits_of(section.letter_spacing));
    }
    mix(hash, bits_of(job.wrap_width));
    mix(hash, job.max_rows);
    // One past the last Unicode code point, so having no overflow character hashes unlike any real
    // one.
    mix(hash, job.overflow_character ? *job.overflow_character : 0x110000);
    // The direction has three states: unset adds 0, true 4 and false 8.
    mix(hash, (job.break_anywhere ? 1U : 0U) | (job.break_on_newline ? 2U : 0U) |
                  (job.right_to_left ? (*job.right_to_left ? 4U : 8U) : 0U));
    return hash;
}

std::shared_ptr<Galley> GalleyCache::find(const LayoutJob& job, std::uint64_t key) {
    const auto found = entries_.find(key);
    // Two jobs may share a hash, so the whole job is compared before its galley is handed out.
    if (found == entries_.end() || found->second.galley->job() != job) return nullptr;
    found->second.used = true;
    return found->second.galley;
}

void GalleyCache::keep(std::uint64_t key, std::shared_ptr<Galley> galley) {
    // Emptying the map does not free galleys that callers still hold through their shared
    // pointers.
    if (entries_.size() >= most_entries) entries_.clear();
    entries_.insert_or_assign(key, Entry{std::move(galley), true});
}

const LayoutJob& GalleyCache::simple_probe(std::string_view text, const FontId& font, Rgba colour,
                                           const SimpleLayout& how) {
    LayoutJob& job = blank_probe();
    job.text.assign(text);
    job.sections.push_back(TextSection{0, text.size(), font, colour, 0});
    how.apply_to(job);
    return job;
}

LayoutJob& GalleyCache::blank_probe() {
    // A fresh job has every other field at its default; the buffers of the last one are kept.
    LayoutJob job;
    job.text = std::move(probe_.text);
    job.text.clear();
    job.sections = std::move(probe_.sections);
    job.sections.clear();
    probe_ = std::move(job);
    return probe_;
}

void GalleyCache::end_frame() {
    std::erase_if(entries_, [](const auto& entry) { return !entry.second.used; });
    for (auto& [key, entry] : entries_) entry.used = false;
}

}  // namespace vellumary::toolkit
