#include "src/display/toolkit/character_starts.h"

#include <algorithm>

namespace vellumary::toolkit {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Calls `put` with the length in bytes of each character of the text, in order.
template <typename Put>
void for_each_length(std::string_view utf8, bool well_formed, Put&& put) {
    if (!well_formed) {
        for (std::size_t i = 0; i < utf8.size();) {
            std::size_t length = 1;
            (void)decode_scalar(utf8, i, length);
            put(length);
            i += length;
        }
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 1; i <= utf8.size(); ++i) {
        if (i < utf8.size() && is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
        put(i - start);
        start = i;
    }
}

std::size_t count_characters(std::string_view utf8, bool well_formed) {
    if (well_formed) {
        return static_cast<std::size_t>(
            std::count_if(utf8.begin(), utf8.end(), [](char b) { return !is_continuation(static_cast<unsigned char>(b)); }));
    }
    std::size_t n = 0;
    for_each_length(utf8, false, [&](std::size_t) { ++n; });
    return n;
}

// Room for `wanted` without a new block each time: the room grows by half again at least, so that
// keys typed at the end of a long text do not copy it each time.
template <typename Vector>
void grow(Vector& v, std::size_t wanted) {
    if (wanted > v.capacity()) v.reserve(std::max(wanted, v.capacity() * 3 / 2));
}

}  // namespace

char32_t decode_scalar(std::string_view s, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(at);
    length = 1;
    if (b0 < 0x80) return b0;
    int need = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0xFFFD;
    }
    // The maximal well-formed prefix is one ill-formed sequence, replaced once.
    for (int k = 1; k <= need; ++k) {
        if (at + static_cast<std::size_t>(k) >= s.size()) return 0xFFFD;
        const unsigned char b = byte(at + static_cast<std::size_t>(k));
        const bool ok = k == 1 ? (b >= low && b <= high) : is_continuation(b);
        if (!ok) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
        length = static_cast<std::size_t>(k) + 1;
    }
    return c;
}

std::vector<std::uint32_t> character_starts(std::string_view utf8) {
    std::vector<std::uint32_t> starts;
    starts.reserve(utf8.size() + 1);
    std::uint32_t at = 0;
    for_each_length(utf8, false, [&](std::size_t length) {
        starts.push_back(at);
        at += static_cast<std::uint32_t>(length);
    });
    starts.push_back(at);
    return starts;
}

std::size_t character_count(std::string_view utf8) { return count_characters(utf8, false); }

CharacterStarts::CharacterStarts(std::string_view utf8) { insert(0, utf8, false); }

std::size_t CharacterStarts::char_of_byte(std::size_t byte) const {
    // The block holding the answer is the last whose base lies before the byte; when none of its
    // characters starts at or after the byte, the next block's first does, or none.
    const auto after = static_cast<std::size_t>(std::lower_bound(bases_.begin(), bases_.end(), byte) - bases_.begin());
    if (after == 0) return 0;
    const std::size_t first = (after - 1) * block;
    const std::size_t last = std::min(first + block, size());
    const std::size_t within = byte - bases_[after - 1];
    const auto begin = offsets_.begin();
    return static_cast<std::size_t>(std::lower_bound(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last), within) - begin);
}

void CharacterStarts::insert(std::size_t at, std::string_view utf8, bool well_formed) {
    const std::size_t n = count_characters(utf8, well_formed);
    if (n == 0) return;
    make_room(size() + n);
    const std::uint32_t start = (*this)[at];
    to_lengths(at);
    offsets_.insert(offsets_.begin() + static_cast<std::ptrdiff_t>(at), n, 0);
    std::size_t k = at;
    for_each_length(utf8, well_formed, [&](std::size_t length) { offsets_[k++] = static_cast<std::uint8_t>(length); });
    end_ += static_cast<std::uint32_t>(utf8.size());
    from_lengths(at, start);
}

void CharacterStarts::erase(std::size_t first, std::size_t last) {
    if (first >= last) return;
    const std::uint32_t start = (*this)[first];
    const std::uint32_t bytes = (*this)[last] - start;
    to_lengths(last);
    offsets_.erase(offsets_.begin() + static_cast<std::ptrdiff_t>(first), offsets_.begin() + static_cast<std::ptrdiff_t>(last));
    end_ -= bytes;
    from_lengths(first, start);
}

// Room is made before anything changes, so that a failure to get it leaves the index whole.
void CharacterStarts::make_room(std::size_t characters) {
    grow(offsets_, characters);
    grow(bases_, (characters + block - 1) / block);
}

// From character `from` on, each byte holds its character's length instead of its offset: the
// lengths stay true while characters before them come and go. A block at a time, so that the
// loop over most characters is a plain difference of neighbours.
void CharacterStarts::to_lengths(std::size_t from) {
    for (std::size_t i = from; i < size();) {
        const std::size_t b = i / block;
        const std::size_t last = std::min((b + 1) * block, size()) - 1;
        for (; i < last; ++i) offsets_[i] = static_cast<std::uint8_t>(offsets_[i + 1] - offsets_[i]);
        offsets_[i] = static_cast<std::uint8_t>((*this)[i + 1] - bases_[b] - offsets_[i]);
        ++i;
    }
}

// Turns the lengths from character `from` on back into offsets from their blocks' bases, the
// first of them starting at byte `start`.
void CharacterStarts::from_lengths(std::size_t from, std::uint32_t start) {
    bases_.resize((size() + block - 1) / block);
    for (std::size_t i = from; i < size();) {
        const std::size_t b = i / block;
        if (i % block == 0) bases_[b] = start;
        const std::size_t last = std::min((b + 1) * block, size());
        std::uint32_t offset = start - bases_[b];
        for (; i < last; ++i) {
            const std::uint8_t length = offsets_[i];
            offsets_[i] = static_cast<std::uint8_t>(offset);
            offset += length;
        }
        start = bases_[b] + offset;
    }
}

}  // namespace vellumary::toolkit
