/*
 * Fetches the clipboard by asking its owner to write the data to a property of a window that is
 * never shown, then reading that property. open() sets up the connection and window, convert()
 * runs one request, and read_incr() takes over when the owner sends the data in pieces. Waits for
 * the owner have a deadline, so a silent owner ends in Failed.
 */
#include "src/platform/linux/selection_reader.h"

#include <X11/Xatom.h>

namespace vellumary::x11 {

std::unique_ptr<SelectionReader> SelectionReader::open() {
    auto display = open_display();
    if (!display) return nullptr;
    Display* d = display.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // read_incr() learns of new pieces through PropertyNotify, which the server sends only to
    // clients that selected it. SelectionNotify arrives without being selected.
    XSelectInput(d, window, PropertyChangeMask);
    return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(display), window));
}

// The atoms are looked up through display_, as the parameter has been moved from by then. This
// relies on display_ being declared before them.
SelectionReader::SelectionReader(DisplayPtr display, Window window)
    : display_(std::move(display)),
      window_(window),
      clipboard_(atom(display_.get(), "CLIPBOARD")),
      property_(atom(display_.get(), "VELLUMARY_SELECTION")),
      incr_(atom(display_.get(), "INCR")) {}

SelectionReader::~SelectionReader() { XDestroyWindow(display_.get(), window_); }

SelectionReader::Result SelectionReader::convert(const char* target) {
    Display* d = display_.get();
    // Events left over from an earlier, abandoned conversion must not be taken for answers.
    XSync(d, False);
    XEvent stale;
    while (XCheckWindowEvent(d, window_, PropertyChangeMask, &stale)) {
    }
    while (XCheckTypedWindowEvent(d, window_, SelectionNotify, &stale)) {
    }
    // Data left by an earlier conversion must not be read as this one's answer.
    XDeleteProperty(d, window_, property_);
    const Atom wanted = atom(d, target);
    XConvertSelection(d, clipboard_, wanted, property_, window_, CurrentTime);
    XFlush(d);

    const auto answered = wait_for_event(
        d, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; },
        std::chrono::steady_clock::now() + answer_timeout);
    if (!answered) return {Outcome::Failed, {}, "the clipboard's owner did not answer"};
    // An owner that cannot supply the target, or a clipboard without an owner, is answered with no
    // property.
    if (answered->xselection.property == None) return {Outcome::NotAvailable, {}, {}};

    auto property = read_property(d, window_, property_, true);
    if (!property) return {Outcome::NotAvailable, {}, {}};
    if (property->type == incr_) return read_incr(wanted, std::chrono::steady_clock::now() + answer_timeout);
    // Some owners answer every target with their one kind of data; only data of the kind asked
    // for counts.
    if (property->type != wanted || property->format != 8) return {Outcome::NotAvailable, {}, {}};
    return {Outcome::Ok, std::move(property->bytes), {}};
}

// Joins the pieces until an empty one marks the end. A piece of the wrong kind does not stop the
// loop: the transfer is followed to its end and then reported as NotAvailable.
SelectionReader::Result SelectionReader::read_incr(Atom wanted, std::chrono::steady_clock::time_point deadline) {
    Display* d = display_.get();
    std::string bytes;
    bool kind_matches = true;
    for (;;) {
        const auto piece = wait_for_event(
            d,
            [&](const XEvent& e) {
                // Deleting the property raises PropertyNotify too, so the state has to be checked.
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            },
            deadline);
        if (!piece) return {Outcome::Failed, {}, "the clipboard's owner stopped sending"};
        auto property = read_property(d, window_, property_, true);
        if (!property) continue;
        if (property->bytes.empty()) {
            if (!kind_matches) return {Outcome::NotAvailable, {}, {}};
            return {Outcome::Ok, std::move(bytes), {}};
        }
        if (property->type != wanted || property->format != 8) kind_matches = false;
        // Checked before appending: exactly 67108864 bytes in total still pass, one more fails.
        if (bytes.size() + property->bytes.size() > max_bytes) {
            return {Outcome::Failed, {}, "the clipboard's data is too large"};
        }
        bytes += property->bytes;
        // The time limit applies per piece: ten pieces 900 ms apart take about nine seconds and
        // still succeed.
        deadline = std::chrono::steady_clock::now() + answer_timeout;
    }
}

}  // namespace vellumary::x11
