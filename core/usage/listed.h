// The prices that providers list in their model lists, kept per model with the day from which each
// holds ("listed_prices.v2.json"), and the merge of a new listing into that file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.h"
#include "core/providers/adapter.h"
#include "core/usage/clock.h"

namespace vellumary::listed {

// One record: what one provider listed for one model from `day` on. Prices in millionths of the
// listing's currency unit per million tokens.
struct Listed {
    std::string provider;
    std::string model;
    std::optional<uint64_t> input_micro;
    std::optional<uint64_t> output_micro;
    std::optional<uint64_t> cached_input_micro;
    std::optional<bool> input_images;  // none: the listing did not say
    CalendarDay day{};

    friend bool operator==(const Listed&, const Listed&) = default;
};

// Provider, then model (both by bytes), then the model's records with strictly ascending days.
// Every list is non-empty and no provider or model id is empty.
struct ListedPrices {
    std::map<std::string, std::map<std::string, std::vector<Listed>>> providers;

    [[nodiscard]] bool empty() const { return providers.empty(); }
    friend bool operator==(const ListedPrices&, const ListedPrices&) = default;
};

inline constexpr size_t max_records_per_provider = 5000;

// "listed_prices.v2.json" in the data folder; creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> path();

// Never fails: no path, a missing or unreadable file give empty prices.
[[nodiscard]] ListedPrices read(const std::optional<std::filesystem::path>& path,
                                files::FileSystemCalls& calls = files::real_calls());

// A missing file gives empty prices; a file that does not parse too (logged, left as it is).
[[nodiscard]] std::expected<ListedPrices, IoError> load(const std::filesystem::path& path,
                                                        files::FileSystemCalls& calls = files::real_calls());

// The failure text is the JSON reader's, or "another version".
[[nodiscard]] std::expected<ListedPrices, std::string> parse(std::string_view bytes);

// The compact document of the file, "v" 1, in the order of the prices.
[[nodiscard]] std::string write(const ListedPrices& prices);

// Appends a changed record, replaces the newest one of the same day, ignores an unchanged or
// older one.
void insert(ListedPrices& prices, Listed entry);

// The record in force on `day`; it points into `prices`.
[[nodiscard]] const Listed* lookup(const ListedPrices& prices, std::string_view provider, std::string_view model,
                                   CalendarDay day);

// The records that a listing gives, in listing order: models with an id and an input or output
// price or a known image capability.
[[nodiscard]] std::vector<Listed> listing_entries(std::string_view provider, std::span<const ListedModel> models,
                                                  CalendarDay day);

// Merges a listing into the file under the file's process-wide lock. Gives whether the file was
// written (not when the listing held nothing to record), or the failure's text.
[[nodiscard]] std::expected<bool, std::string> merge_and_save(const std::filesystem::path& path,
                                                              std::string_view provider,
                                                              std::span<const ListedModel> models, CalendarDay day,
                                                              files::FileSystemCalls& calls = files::real_calls());

}  // namespace vellumary::listed
