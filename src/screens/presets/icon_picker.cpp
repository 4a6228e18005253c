/*
 * Hands a chosen icon to the caller and then asks for the sheet to close. Symbols pass straight
 * through, while typed text has to pass the emoji check first; a refusal sets an error that the
 * next edit clears.
 */
#include "screens/presets/icon_picker.h"

#include "model/text.h"

namespace morvane {

IconPickerModel::IconPickerModel(std::string currentIcon, std::function<void(const std::string&)> onPick,
                                 std::function<void()> dismiss)
    : currentIcon_(std::move(currentIcon)), onPick_(std::move(onPick)), dismiss_(std::move(dismiss)) {}

void IconPickerModel::pickSymbol(const std::string& symbol) {
    if (onPick_) onPick_(symbol);
    if (dismiss_) dismiss_();
}

void IconPickerModel::setEmojiText(std::string text) {
    emojiText_ = std::move(text);
    error_.reset();
}

bool IconPickerModel::canUse() const { return !trimmingWhitespaceAndNewlines(emojiText_).empty(); }

std::optional<std::string> IconPickerModel::emojiIcon(const std::string& typed) {
    // The cut comes before the checks, so only the first two characters count: three emoji give
    // the first two, and "a.b" is refused as "a.".
    std::string icon = leadingCharacters(trimmingWhitespaceAndNewlines(typed), 2);
    if (icon.empty() || icon.find('.') != std::string::npos || !isEmojiText(icon)) return std::nullopt;
    return icon;
}

void IconPickerModel::applyEmoji() {
    if (!canUse()) return;
    auto icon = emojiIcon(emojiText_);
    if (!icon) {
        error_ = notAnEmoji;
        return;
    }
    if (onPick_) onPick_(*icon);
    if (dismiss_) dismiss_();
}

}  // namespace morvane
