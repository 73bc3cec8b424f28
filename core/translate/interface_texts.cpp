/*
 * Adapts the i18n functions to the TextLookup interface, through one stateless object that callers
 * share by reference.
 */
#include "core/translate/interface_texts.h"

#include "core/i18n/i18n.h"

namespace vellumary::errors {

namespace {

class InterfaceTexts final : public TextLookup {
public:
    [[nodiscard]] std::string tr(std::string_view key) const override { return std::string(i18n::tr(key)); }
    [[nodiscard]] std::string tr_args(std::string_view key, const std::vector<std::string>& args) const override {
        // The views point into args, which stays alive until the call returns.
        const std::vector<std::string_view> views(args.begin(), args.end());
        return i18n::tr_args(key, views);
    }
};

}  // namespace

const TextLookup& interface_texts() {
    static const InterfaceTexts texts;
    return texts;
}

}  // namespace vellumary::errors
