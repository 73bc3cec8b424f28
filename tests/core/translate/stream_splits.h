// Streamed answers cut every way a server could cut them, for the tests of the answer readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::test {

// Every way to cut a text in two and three pieces, and into single characters.
inline std::vector<std::vector<std::string>> splits(std::string_view text) {
    // Streamed pieces are whole characters: cut only between them.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    }
    std::vector<std::vector<std::string>> out;
    out.push_back({std::string(text)});
    for (std::size_t a = 0; a < cuts.size(); ++a) {
        const std::size_t i = cuts[a];
        out.push_back({std::string(text.substr(0, i)), std::string(text.substr(i))});
        for (std::size_t b = a + 1; b < cuts.size(); ++b) {
            const std::size_t j = cuts[b];
            out.push_back({std::string(text.substr(0, i)), std::string(text.substr(i, j - i)),
                           std::string(text.substr(j))});
        }
    }
    std::vector<std::string> characters;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        characters.emplace_back(text.substr(from, cut - from));
        from = cut;
    }
    characters.emplace_back(text.substr(from));
    out.push_back(characters);
    return out;
}

}  // namespace vellumary::test
