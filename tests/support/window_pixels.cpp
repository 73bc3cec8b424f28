/*
 * Copies a window's contents from the X server into rows of eight-bit RGB and answers questions
 * about colours in them. read_window_pixels() does all the X work, and its result needs no display
 * afterwards. The searches take rectangles whose right and bottom edges are exclusive, and clip
 * them to the picture.
 */
#include "support/window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace vellumary::test {

namespace {

// The channels promote to int, so the differences can be negative without wrapping.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The channel of a pixel under a colour mask, scaled to eight bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // An empty mask would keep the loop below from ending. For mask 0xF800 and pixel 0x8000, shift
    // is 11, bits is 31 and the value 16 becomes 16 * 255 / 31 = 131.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<std::uint8_t>(((pixel >> shift) & bits) * 255 / bits);
}

// A window that goes away between the test's look and the read is no reason to end the test run.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Xlib's default handler ends the process on an error. The handler is process-wide, so it is
// replaced only while this object lives.
class ErrorsIgnored {
public:
    ErrorsIgnored() : previous_(XSetErrorHandler(ignore_error)) {}
    ~ErrorsIgnored() { XSetErrorHandler(previous_); }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

private:
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace

WindowPixels::WindowPixels(int width, int height, std::vector<Rgb> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

std::size_t WindowPixels::count(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
    std::size_t found = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) found += near(at(x, y), colour, tolerance) ? 1 : 0;
    }
    return found;
}

// Averages the coordinates of the matches and drops fractions: columns 3 and 4 give 3. With
// separate patches or a hollow shape, the point may lie on another colour.
std::optional<PixelPoint> WindowPixels::centre_of(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
    long long sum_x = 0;
    long long sum_y = 0;
    long long found = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) {
            if (!near(at(x, y), colour, tolerance)) continue;
            sum_x += x;
            sum_y += y;
            ++found;
        }
    }
    if (found == 0) return std::nullopt;
    return PixelPoint{static_cast<int>(sum_x / found), static_cast<int>(sum_y / found)};
}

std::size_t WindowPixels::brighter(std::uint8_t level, int x0, int y0, int x1, int y1) const {
    std::size_t found = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) {
            const Rgb pixel = at(x, y);
            // Strictly above, so a level of 255 finds nothing.
            found += pixel.r > level && pixel.g > level && pixel.b > level ? 1 : 0;
        }
    }
    return found;
}

void WindowPixels::write_ppm(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
    // A uint8_t is streamed as a character, which writes the raw bytes that P6 expects.
    for (const Rgb& pixel : pixels_) out << pixel.r << pixel.g << pixel.b;
}

std::optional<WindowPixels> read_window_pixels(std::uint64_t window) {
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    // Declared after display, so the old handler returns before the connection closes. Both reads
    // below wait for the server's answer, so their errors arrive while this one is in place.
    const ErrorsIgnored ignored;
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable, so that case ends here.
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    const std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display.get(), window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
    if (!image) return std::nullopt;
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            // Appended row by row from the top, the order in which at() indexes.
            pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                              channel(pixel, image->blue_mask)});
        }
    }
    return WindowPixels(attributes.width, attributes.height, std::move(pixels));
}

}  // namespace vellumary::test
