// The update service's answer: the newest release and its notes.
#pragma once

#include <optional>
#include <string>

namespace vellumary {

struct Changelog {
    std::optional<std::string> version;
    std::optional<std::string> text;

    friend bool operator==(const Changelog&, const Changelog&) = default;
};

struct Release {
    std::string latestVersion;
    bool updateAvailable = false;
    std::optional<Changelog> changelog;
    std::optional<std::string> blogPageUrl;
    std::optional<std::string> downloadUrl;

    friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace vellumary
