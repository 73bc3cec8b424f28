// What the request starts leave in the App between frames: the long-document question, the starts
// that wait for a provider's key, the image and scanned pages that wait for an answer or a key,
// and the records of the running image and page jobs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/pages.h"
#include "core/settings/speech_engines.h"
#include "core/vision/prepare.h"

namespace vellumary {

// The start that waits for the user's answer to the long-document question.
struct PendingLongDocument {
    std::string text;  // trimmed
    bool bypass_cache = false;
    bool improve = false;

    friend bool operator==(const PendingLongDocument&, const PendingLongDocument&) = default;
};

// Who waits for a key: a user start 0, an automatic start 1, nobody 2.
enum class KeyWaiter : uint8_t { User = 0, Automatic = 1, Nobody = 2 };

// The text start that waits for its provider's key from the key-store worker.
struct PendingKeyStart {
    std::size_t row = 0;
    bool bypass_cache = false;
    bool improve = false;
    KeyWaiter state = KeyWaiter::Nobody;

    friend bool operator==(const PendingKeyStart&, const PendingKeyStart&) = default;
};

// A parked image or pages wait for the user's answer (0) or for the key of their row (1).
enum class ParkedWait : uint8_t { Answer = 0, Key = 1 };

// An image made ready by the image worker, with the name it is shown under.
struct ImageItem {
    PreparedImage image;
    std::optional<std::string> name;  // the file's; none for a pasted image
};

struct ParkedImage {
    ImageItem item;
    ParkedWait wait = ParkedWait::Answer;
    std::size_t row = 0;  // with `ParkedWait::Key`
};

// The scanned pages of an imported document, in page order.
struct ParkedPages {
    std::vector<ScannedPage> pages;
    ParkedWait wait = ParkedWait::Answer;
    std::size_t row = 0;  // with `ParkedWait::Key`
};

// One part of a page reading: the scanned page it reads, and whether its answer is still awaited.
struct PagePart {
    uint64_t page = 0;  // the page's 0-based index in the document
    bool pending = true;

    friend bool operator==(const PagePart&, const PagePart&) = default;
};

// What a page reading applies to the source with its first text: the document's name, page count
// and import warning.
struct DocumentDescription {
    std::optional<std::string> name;
    std::optional<uint32_t> page_count;
    std::optional<std::string> warning;
    bool applied = false;

    friend bool operator==(const DocumentDescription&, const DocumentDescription&) = default;
};

// A read-aloud or dictation start that waits for the key of its engine's provider.
struct SpeechKeyWait {
    SpeechKind kind = SpeechKind::ReadAloud;
    VoiceChoice choice;
    std::string text;  // what to read; empty for dictation
    std::size_t row = 0;
    std::string language{};  // of the text to read; empty for dictation
};

}  // namespace vellumary
