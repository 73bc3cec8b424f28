#include "src/app/state/save_failure.h"

#include <string>

#include "core/i18n/i18n.h"

namespace vellumary::app {

bool is_save_failure_text(std::string_view text) {
    // A NUL cannot come from a reason that was shown, so it marks where the reason goes.
    const std::string rendered = i18n::tr_args("ErrSaveFailed", {std::string_view("\0", 1)});
    const auto cut = rendered.find('\0');
    const std::string_view prefix = std::string_view(rendered).substr(0, cut);
    const std::string_view suffix = cut == std::string::npos ? std::string_view() : std::string_view(rendered).substr(cut + 1);
    return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix);
}

}  // namespace vellumary::app
