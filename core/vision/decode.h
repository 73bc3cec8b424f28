// Decoding PNG, JPEG and WebP under fixed limits. The orientation tag is not applied here.
#pragma once

#include "core/vision/header.h"
#include "core/vision/picture.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vellumary::decode {

inline constexpr uint32_t max_side = 64'000'000;
// What the decoder may allocate for its own work, and the size of the decoded picture.
inline constexpr uint64_t max_decoder_bytes = 256'000'000;
inline constexpr uint64_t max_picture_bytes = 256'000'000;

// Any failure, and any limit passed, gives none. Safe on any bytes.
[[nodiscard]] std::optional<Picture> decode(header::Bytes bytes, ImageFormat format);

// The rows of an RGB JPEG in order, for a caller that never needs the whole picture at once. The
// file passes the same checks as in `decode` and gives the same pixels.
class JpegRows {
public:
    explicit JpegRows(header::Bytes bytes);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // False when `decode` would refuse the file before its pixels, or they are not RGB.
    [[nodiscard]] bool ready() const;
    [[nodiscard]] uint32_t width() const;
    [[nodiscard]] uint32_t height() const;
    // Row y (width times 3 bytes), decoding forward to it; none when the data is damaged or the
    // row has been passed.
    [[nodiscard]] const uint8_t* row(uint32_t y);
    // Decodes the rows not asked for: false when any is damaged, as `decode` would fail.
    [[nodiscard]] bool finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vellumary::decode
